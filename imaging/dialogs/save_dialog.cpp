#include "imaging/dialogs/save_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <filesystem>

#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/message_box.h"
#include "platform/timer.h"


TSaveKelvoraDialog::TSaveKelvoraDialog(TComponent* owner)
    : TOpenKelvoraDialog(owner, true), savedParams_(std::make_unique<TIOParamsVals>(nullptr)) {
  previewOn_ = true;
  timer_ = new TTimer(this);
  timer_->SetInterval(100);
  timer_->SetEnabled(false);
  timer_->SetOnTimer([this](void*) { EnableDisableAdvanced(); });
  watchTimer_ = timer_;
  QObject::connect(AdvancedButton, &QPushButton::clicked, AdvancedButton, [this] {
    try {
      DoAdvanced();
    } catch (const std::exception& error) {
      ShowException(error);
    }
  });
}

TSaveKelvoraDialog::~TSaveKelvoraDialog() {
  watchTimer_ = nullptr;
  delete timer_;
}

void TSaveKelvoraDialog::SetAttachedKelvoraIO(TComponent* component) {
  if (!component) return;
  auto* io = dynamic_cast<TKelvoraIO*>(component);
  auto* mio = dynamic_cast<TKelvoraMIO*>(component);
  if (!io && !mio && !dynamic_cast<TKelvoraView*>(component) && !dynamic_cast<TKelvoraMView*>(component)) return;
  if (attached_) attached_->RemoveFreeNotification(this);
  attached_ = component;
  attached_->FreeNotification(this);
  if (io) MsgLanguage = io->MsgLanguage;
  if (mio) MsgLanguage = mio->MsgLanguage;
}

TKelvoraMIO* TSaveKelvoraDialog::AttachedMIO() const {
  if (auto* mio = dynamic_cast<TKelvoraMIO*>(attached_)) return mio;
  if (auto* grid = dynamic_cast<TKelvoraMView*>(attached_)) return grid->GetKelvoraMIO();
  return nullptr;
}

void TSaveKelvoraDialog::Notification(TComponent* component, TOperation operation) {
  TOpenKelvoraDialog::Notification(component, operation);
  if (operation == opRemove && component == attached_) attached_ = nullptr;
}

TIOParamsVals* TSaveKelvoraDialog::AttachedParams() const {
  if (auto* io = dynamic_cast<TKelvoraIO*>(attached_)) return &io->Params();
  if (auto* view = dynamic_cast<TKelvoraView*>(attached_)) return &view->GetKelvoraIO()->Params();
  if (TKelvoraMIO* mio = AttachedMIO()) return mio->GetParams(0);  // the document's first image
  return nullptr;
}

bool TSaveKelvoraDialog::Execute() {
  previewOn_ = ExOptions.Contains(sdShowPreview);
  if (AutoSetFilter) Filter = BuildStrFilter();
  AdvancedButton->setVisible(ExOptions.Contains(sdShowAdvanced));
  SetLang();
  AdvancedButton->setGeometry(ShowPlacesBar ? 474 : 333, 0, 75, 23);
  PreviewCheck->setVisible(ExOptions.Contains(sdShowPreview));
  TIOParamsVals* params = AttachedParams();
  if (!params && AttachedMIO()) return false;  // a multi-image document without images
  if (params) savedParams_->Assign(*params);
  EnableDisableAdvanced();
  const bool chosen = DoExecute();
  if (!chosen && params && AttachedParams() == params) params->Assign(*savedParams_);
  if (ExtractFileExt(GetFileName()).empty() && !GetFileName().empty())
    FileName = GetFileName() + KVPatternExtension(currentPattern_);
  return chosen;
}

void TSaveKelvoraDialog::DoClose() {
  timer_->SetEnabled(false);  // nothing to watch once the window is gone
  TOpenKelvoraDialog::DoClose();
}

void TSaveKelvoraDialog::SetFileNameExt() {
  TKVFileDialogWindow* window = GetDialogWindow();
  if (!window) return;
  std::string name = GetFileName2();
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  window->SetFileSpec(name + KVPatternExtension(currentPattern_));
}

void TSaveKelvoraDialog::DoTypeChange() {
  SetFileNameExt();
  EnableDisableAdvanced();
  TOpenKelvoraDialog::DoTypeChange();
}

void TSaveKelvoraDialog::GetAdvancedType(TPreviewParams& pages, int32_t& fileType) const {
  pages = {};
  fileType = 0;
  std::string extension = ExtractFileExt(GetFileName());
  if (extension.empty()) extension = DefaultExt;
  const TKVFileFormatInfo* entry = extension.empty() ? nullptr : KVFileFormatGetInfo2(extension);
  if (!entry && !currentPattern_.empty()) {
    const size_t dot = currentPattern_.rfind('.');
    if (dot != std::string::npos) entry = KVFileFormatGetInfo2(currentPattern_.substr(dot));
  }
  if (!entry) return;
  pages = entry->DialogPage;
  fileType = entry->FileType;
}

void TSaveKelvoraDialog::EnableDisableAdvanced() {
  TPreviewParams pages;
  int32_t fileType = 0;
  GetAdvancedType(pages, fileType);
  if (auto* io = dynamic_cast<TKelvoraIO*>(attached_)) io->Params().FileType = fileType;
  AdvancedButton->setEnabled(!pages.Empty());
}

void TSaveKelvoraDialog::DoAdvanced() {
  TPreviewParams pages;
  int32_t fileType = 0;
  GetAdvancedType(pages, fileType);
  if (pages.Empty()) return;
  if (TKelvoraMIO* mio = AttachedMIO()) {
    mio->DoPreviews(-1, pages);  // image 0's settings, then the same for every image
    return;
  }
  TKelvoraIO* io = dynamic_cast<TKelvoraIO*>(attached_);
  if (auto* view = dynamic_cast<TKelvoraView*>(attached_)) io = view->GetKelvoraIO();
  if (!io) return;
  io->Params().FileType = fileType;
  io->DoPreviews(pages);
}

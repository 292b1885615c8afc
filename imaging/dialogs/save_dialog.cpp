/*
 * Runs the save dialog on top of the open dialog's and keeps the attached component's parameters
 * in step with the chosen format. Execute copies those parameters, lets the user work, and puts
 * the copies back on cancel. A type change or a timer tick leads to EnableDisableAdvanced, which
 * asks GetAdvancedType for the format's settings pages; DoAdvanced asks again and opens them on
 * the attached component. Notification can clear the attachment, so its kind is worked out afresh
 * by dynamic_cast on each use.
 */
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


TSaveKelvoraDialog::TSaveKelvoraDialog(TComponent* owner) : TOpenKelvoraDialog(owner, true) {
  previewOn_ = true;
  timer_ = new TTimer(this);
  timer_->SetInterval(100);
  timer_->SetEnabled(false);
  // The timer starts disabled and is shared with the base class through watchTimer_; each tick
  // re-evaluates the button.
  timer_->SetOnTimer([this](void*) { EnableDisableAdvanced(); });
  watchTimer_ = timer_;
  QObject::connect(AdvancedButton, &QPushButton::clicked, AdvancedButton, [this] {
    // Exceptions are caught inside the slot because Qt does not support letting them escape
    // through its signal delivery.
    try {
      DoAdvanced();
    } catch (const std::exception& error) {
      ShowException(error);
    }
  });
}

TSaveKelvoraDialog::~TSaveKelvoraDialog() {
  // The base class's pointer is cleared before the delete so that its destructor cannot meet a
  // dangling timer.
  watchTimer_ = nullptr;
  delete timer_;
}

void TSaveKelvoraDialog::SetAttachedKelvoraIO(TComponent* component) {
  // Null is ignored like an unsuitable component, so only Notification ever clears the attachment.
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

// Every parameter object the Advanced button may change: the component's, or one per image of a
// multi-image document (its dialog edits image 0, then copies to all).
std::vector<TIOParamsVals*> TSaveKelvoraDialog::AttachedParams() const {
  if (auto* io = dynamic_cast<TKelvoraIO*>(attached_)) return {&io->Params()};
  if (auto* view = dynamic_cast<TKelvoraView*>(attached_)) return {&view->GetKelvoraIO()->Params()};
  std::vector<TIOParamsVals*> all;
  if (TKelvoraMIO* mio = AttachedMIO())
    for (int32_t i = 0; i < mio->GetParamsCount(); ++i) all.push_back(mio->GetParams(i));
  return all;
}

bool TSaveKelvoraDialog::Execute() {
  previewOn_ = ExOptions.Contains(sdShowPreview);
  if (AutoSetFilter) Filter = BuildStrFilter();
  AdvancedButton->setVisible(ExOptions.Contains(sdShowAdvanced));
  SetLang();
  AdvancedButton->setGeometry(ShowPlacesBar ? 474 : 333, 0, 75, 23);
  PreviewCheck->setVisible(ExOptions.Contains(sdShowPreview));
  const std::vector<TIOParamsVals*> params = AttachedParams();
  if (params.empty() && AttachedMIO()) return false;  // a multi-image document without images
  savedParams_.clear();
  for (TIOParamsVals* original : params) {
    savedParams_.push_back(std::make_unique<TIOParamsVals>(nullptr));
    savedParams_.back()->Assign(*original);
  }
  // Runs after the copies are taken, since it overwrites FileType of an attached TKelvoraIO and a
  // cancel must bring the earlier value back.
  EnableDisableAdvanced();
  const bool chosen = DoExecute();
  // The pointers are compared, not the contents: if the component was freed or its images changed
  // meanwhile, the old pointers may dangle and nothing is restored.
  if (!chosen && AttachedParams() == params)
    for (size_t i = 0; i < params.size(); ++i) params[i]->Assign(*savedParams_[i]);
  return chosen;
}

void TSaveKelvoraDialog::DoClose() {
  timer_->SetEnabled(false);  // nothing to watch once the window is gone
  TOpenKelvoraDialog::DoClose();
}

void TSaveKelvoraDialog::SetFileNameExt() {
  TKVFileDialogWindow* window = GetDialogWindow();
  if (!window) return;
  window->SetFileSpec(KVReplaceExtension(GetFileName2(), KVPatternExtension(currentPattern_)));
}

std::string KVReplaceExtension(const std::string& name, const std::string& extension) {
  const size_t slash = name.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // A dot in a folder, or one that starts the name, is no extension.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  // For "a.b/photo.tar.gz" and ".png", nameStart is 4 and the last dot is at 13, giving
  // "a.b/photo.tar.png".
  return (hasExtension ? name.substr(0, dot) : name) + extension;
}

void TSaveKelvoraDialog::DoTypeChange() {
  // The name changes first because GetAdvancedType tries the file name's extension before anything
  // else.
  SetFileNameExt();
  EnableDisableAdvanced();
  TOpenKelvoraDialog::DoTypeChange();
}

// The format comes from the name's extension, or from DefaultExt when it has none; if that is not
// registered, from the last dot of the current pattern, so "*.png" gives ".png". With no match,
// pages stay empty and fileType 0.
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
  // An unrecognised format writes 0 here. A view's parameters are not touched until DoAdvanced.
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

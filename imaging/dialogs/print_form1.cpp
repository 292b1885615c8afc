/*
 * Builds a resizable print window with a File menu and a one-row toolbar above a page preview that
 * takes the remaining space. The form creates the widgets and hands their pointers to its
 * TKVPrintFormController, and the click methods mostly forward to that controller. BuildControls
 * has to run before Wire and the connect calls, because it fills the pointers they use. Printing
 * leaves the window open; the dialog result is settled on closing, from whether the controller has
 * printed.
 */
#include "imaging/dialogs/print_form1.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"

namespace {

QString Msg(TMsgLanguageWords word, TMsgLanguage language) { return QString::fromStdString(kvmsg(word, language)); }

// Places a toolbar control at x, advancing x past it.
template <typename Widget>
Widget* Next(Widget* widget, const char* name, int& x, int width) {
  widget->setObjectName(name);
  widget->setGeometry(x, 2, width, 24);
  x += width + 2;
  return widget;
}

}  // namespace

TfkvPrnForm1::TfkvPrnForm1(QWidget* parent)
    : QDialog(parent, Qt::Window), controller_(std::make_unique<TKVPrintFormController>(*this)) {
  setObjectName("TfkvPrnForm1");
  setWindowTitle("Print");
  resize(900, 534);
  BuildControls();
  controller_->Wire();
  // Both sides of the form must reach 100 pixels: 99 by 500 gives false, 100 by 100 gives true.
  controller_->CanPreview = [this] { return width() >= 100 && height() >= 100; };
  connect(Print1, &QAction::triggered, this, [this] { Print1Click(); });
  connect(PrintSetup1, &QAction::triggered, this, [this] { SpeedButton10Click(); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  connect(SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButton10Click(); });
  connect(SpeedButton11, &QToolButton::clicked, this, [this] { controller_->PrintPreview(SpeedButton11); });
  connect(SpeedButton12, &QToolButton::clicked, this, [this] { SpeedButton12Click(); });
}

// Members are destroyed before the QDialog base deletes its child widgets, so view_ goes while its
// host still exists.
TfkvPrnForm1::~TfkvPrnForm1() = default;

void TfkvPrnForm1::BuildControls() {
  TKVPrintFormController& c = *controller_;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  QMenu* file = MainMenu1->addMenu("&File");
  Print1 = file->addAction("&Print...");
  Print1->setObjectName("Print1");
  PrintSetup1 = file->addAction("P&rint Setup...");
  PrintSetup1->setObjectName("PrintSetup1");
  file->addSeparator();
  Exit1 = file->addAction("&Close");
  Exit1->setObjectName("Exit1");
  layout->setMenuBar(MainMenu1);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(28);
  layout->addWidget(Panel1);
  // Next moves x on by the control's width plus 2, so the four edits start at 2, 64, 126 and 188,
  // and SpeedButton12 ends at 898, just inside the initial 900 pixel width. Widening one control
  // shifts those after it.
  int x = 2;
  const char* edits[4] = {"Edit1", "Edit2", "Edit3", "Edit4"};
  for (int i = 0; i < 4; ++i) {
    // The slot numbers carry the same meaning in TfkvPrnForm2, where they are labelled: 0 to 3 are
    // the top, left, right and bottom margins, 4 and 5 width and height, 6 gamma.
    c.Edits[size_t(i)] = Next(new TKVNumberEdit(Panel1), edits[i], x, 60);
    c.Edits[size_t(i)]->setText("1");
  }
  ComboBox1 = Next(new QComboBox(Panel1), "ComboBox1", x, 118);
  ComboBox1->addItems({"Normal", "Fit to page", "Stretch to page", "Specified size"});
  c.SizeBox = ComboBox1;
  c.Edits[4] = Next(new TKVNumberEdit(Panel1), "Edit5", x, 60);
  c.Edits[4]->setText("6");
  c.Edits[5] = Next(new TKVNumberEdit(Panel1), "Edit6", x, 60);
  c.Edits[5]->setText("4");
  c.SizeControls = {c.Edits[4], c.Edits[5]};
  c.PositionGroup = new QButtonGroup(Panel1);
  c.PositionGroup->setExclusive(true);
  for (int i = 0; i < 9; ++i) {
    QAbstractButton* button = KVMakePositionButton(Panel1, i);
    button->setGeometry(x, 2, 24, 24);
    x += 26;
    c.PositionButtons[size_t(i)] = button;
  }
  c.PositionButtons[ppCenter]->setChecked(true);
  c.Edits[6] = Next(new TKVNumberEdit(Panel1), "Edit7", x, 52);
  c.Edits[6]->setText("1");
  SpeedButton10 = Next(new QToolButton(Panel1), "SpeedButton10", x, 24);
  SpeedButton10->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  SpeedButton11 = Next(new QToolButton(Panel1), "SpeedButton11", x, 24);
  SpeedButton11->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  SpeedButton12 = Next(new QToolButton(Panel1), "SpeedButton12", x, 64);
  SpeedButton12->setText("&Close");
  c.PrintControl = SpeedButton11;

  auto* host = new TKVPreviewHost(this);
  host->setObjectName("PreviewHost");
  layout->addWidget(host, 1);
  view_ = KVMakePreviewView(host);
  c.PreviewView = view_.get();
  // Passes nullptr instead of SpeedButton11, the button registered as PrintControl, which tells a
  // resize apart from a print request.
  host->OnResized = [this] { controller_->PrintPreview(nullptr); };  // the form's resize
}

void TfkvPrnForm1::SetLanguage(TMsgLanguage language) {
  setWindowTitle(Msg(KVMSG_PRINT, language));
  controller_->SetLayoutHints(language);
  Print1->setText(Msg(KVMSG_PRINT, language));
  PrintSetup1->setText(Msg(KVMSG_PRINTSETUP, language) + "...");
  Exit1->setText(Msg(KVMSG_CLOSE2, language));
  SpeedButton10->setToolTip(Msg(KVMSG_PRINTSETUP, language));
  SpeedButton11->setToolTip(Msg(KVMSG_PRINT, language));
  SpeedButton12->setText(Msg(KVMSG_CLOSE2, language));
}

// Activates the controller on the first show only, so hiding and showing the form again does not
// repeat it. Settings made through Controller() before that show are already in place.
void TfkvPrnForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (activated_) return;
  activated_ = true;
  controller_->FormActivate();
}

void TfkvPrnForm1::Print1Click() { controller_->PrintPreview(SpeedButton11); }

void TfkvPrnForm1::SpeedButton10Click() { controller_->PrinterSetup(); }

// The layout is saved even if nothing was printed; the form then still returns mrCancel.
void TfkvPrnForm1::SpeedButton12Click() {
  controller_->SaveParameters();
  CloseForm();
}

void TfkvPrnForm1::Exit1Click() { CloseForm(); }

void TfkvPrnForm1::reject() { CloseForm(); }

// Calls done directly because reject is overridden to come here, and calling it would recurse.
// Escape after a successful print therefore still returns mrOk.
void TfkvPrnForm1::CloseForm() { done(controller_->Printed() ? mrOk : mrCancel); }

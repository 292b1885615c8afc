/*
 * Builds a fixed-size print dialog with grouped layout settings on the left and a page preview on
 * the right, and closes it after one successful print. The widgets are created here and handed by
 * pointer to a TKVPrintFormController, which does the printing, printer setup and saving.
 * BuildControls must come before Wire and the connect calls, which need those pointers. Captions
 * depend on both the language and the measure unit, so SetLanguage stores the language and
 * SetLanguage_units can later redo the unit captions alone.
 */
#include "imaging/dialogs/print_form2.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"

namespace {

QString Msg(TMsgLanguageWords word, TMsgLanguage language) { return QString::fromStdString(kvmsg(word, language)); }

// Returns the widget with its own type, so creation, naming and placement fit in one assignment.
// Coordinates are relative to the parent, which for most controls is a group box and not the
// dialog.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(name);
  widget->setGeometry(x, y, w, h);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
  return Place(new QLabel(text, parent), name, x, y, w, 20);
}

TKVNumberEdit* MakeEdit(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
  auto* edit = Place(new TKVNumberEdit(parent), name, x, y, w, 22);
  edit->setText(text);
  return edit;
}

}  // namespace

TfkvPrnForm2::TfkvPrnForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      controller_(std::make_unique<TKVPrintFormController>(*this)) {
  setObjectName("TfkvPrnForm2");
  setWindowTitle("Print");
  setFixedSize(664, 356);
  BuildControls();
  controller_->Wire();
  // This signal also fires when code changes the index, so changes made while the controller is
  // loading are ignored. Connecting after BuildControls also keeps the first selection made by
  // addItems from counting as a unit change.
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!controller_->Loading()) controller_->UnitChanged(index);
  });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  // Lets the controller have the unit captions rewritten without knowing about this form's labels.
  controller_->OnUnitsChanged = [this] { SetLanguage_units(); };
}

TfkvPrnForm2::~TfkvPrnForm2() = default;

void TfkvPrnForm2::BuildControls() {
  TKVPrintFormController& c = *controller_;
  auto* margins = Place(new QGroupBox(" Margins (inches) ", this), "GroupBox1", 8, 4, 170, 146);
  const char* marginNames[4][2] = {{"Label1", "Edit1"}, {"Label2", "Edit2"}, {"Label3", "Edit3"}, {"Label4", "Edit4"}};
  const char* marginTexts[4] = {"Top", "Left", "Right", "Bottom"};
  for (int i = 0; i < 4; ++i) {
    // Labels[n] holds the widget named Label(n+1), and SetLanguage relies on these indexes. Rows
    // are 30 pixels apart, with each label 2 pixels below its edit's top: the last edit sits at y
    // 112 and its label at 114.
    Labels[size_t(i)] = MakeLabel(margins, marginNames[i][0], marginTexts[i], 10, 24 + 30 * i, 58);
    c.Edits[size_t(i)] = MakeEdit(margins, marginNames[i][1], "1", 72, 22 + 30 * i, 88);
  }

  auto* position = Place(new QGroupBox(" Position ", this), "GroupBox2", 184, 4, 112, 146);
  c.PositionGroup = new QButtonGroup(position);
  c.PositionGroup->setExclusive(true);
  for (int i = 0; i < 9; ++i) {
    QAbstractButton* button = KVMakePositionButton(position, i);
    // Lays the nine buttons out as a 3 by 3 grid, row by row. Button 5 has column 2 and row 1,
    // which puts it at x 76, y 56.
    button->setGeometry(12 + 32 * (i % 3), 24 + 32 * (i / 3), 28, 28);
    c.PositionButtons[size_t(i)] = button;
  }
  c.PositionButtons[ppCenter]->setChecked(true);

  auto* size = Place(new QGroupBox(" Size ", this), "GroupBox3", 8, 154, 288, 104);
  ComboBox1 = Place(new QComboBox(size), "ComboBox1", 10, 22, 268, 24);
  ComboBox1->addItems({"Normal", "Fit to page", "Stretch to page", "Specified size"});
  c.SizeBox = ComboBox1;
  Labels[4] = MakeLabel(size, "Label5", "Width", 10, 52, 60);
  Labels[5] = MakeLabel(size, "Label6", "Height", 10, 78, 60);
  c.Edits[4] = MakeEdit(size, "Edit5", "6", 74, 50, 88);
  c.Edits[5] = MakeEdit(size, "Edit6", "4", 74, 76, 88);
  Labels[6] = MakeLabel(size, "Label7", "inches", 170, 52, 108);
  Labels[7] = MakeLabel(size, "Label8", "inches", 170, 78, 108);
  // The captions and unit labels are listed with the two edits, so the controller can treat the
  // width and height rows as one set.
  c.SizeControls = {c.Edits[4], c.Edits[5], Labels[4], Labels[5], Labels[6], Labels[7]};

  auto* gamma = Place(new QGroupBox(" Gamma correction ", this), "GroupBox4", 8, 262, 140, 54);
  Labels[8] = MakeLabel(gamma, "Label9", "Value", 10, 24, 48);
  c.Edits[6] = MakeEdit(gamma, "Edit7", "1", 60, 22, 72);

  auto* units = Place(new QGroupBox(" Measure Units ", this), "GroupBox6", 152, 262, 144, 54);
  Labels[9] = MakeLabel(units, "Label10", "Units", 8, 24, 48);
  ComboBox2 = Place(new QComboBox(units), "ComboBox2", 58, 22, 78, 24);
  ComboBox2->addItems({"Inches", "cm"});

  auto* preview = Place(new QGroupBox(" Preview ", this), "GroupBox5", 304, 4, 352, 312);
  // The dialog cannot be resized, so the host gets no OnResized handler here, unlike in
  // TfkvPrnForm1.
  auto* host = Place(new TKVPreviewHost(preview), "PreviewHost", 8, 20, 336, 284);
  view_ = KVMakePreviewView(host);
  c.PreviewView = view_.get();

  Button4 = Place(new QPushButton("Printer Setup...", this), "Button4", 8, 324, 140, 26);
  Button1 = Place(new QPushButton("OK", this), "Button1", 456, 324, 96, 26);
  Button2 = Place(new QPushButton("Cancel", this), "Button2", 560, 324, 96, 26);
  Button1->setDefault(true);
  c.PrintControl = Button1;
  // SetLanguage addresses the boxes by index, so this order must be kept. It follows the numbers
  // in the object names and not the order of creation: preview is 4 and units is 5.
  GroupBoxes = {margins, position, size, gamma, preview, units};
}

void TfkvPrnForm2::SetLanguage(TMsgLanguage language) {
  // Must be stored before SetLanguage_units runs at the end, since that method takes the language
  // from this field.
  language_ = language;
  // Pads a title with one space on each side, as the initial titles have.
  const auto box = [language](TMsgLanguageWords word) { return " " + Msg(word, language) + " "; };
  setWindowTitle(Msg(KVMSG_PRINT, language));
  const TMsgLanguageWords sides[4] = {KVMSG_TOP, KVMSG_LEFT, KVMSG_RIGHT, KVMSG_BOTTOM};
  for (int i = 0; i < 4; ++i) Labels[size_t(i)]->setText(Msg(sides[i], language));
  GroupBoxes[1]->setTitle(box(KVMSG_POSITION));
  GroupBoxes[2]->setTitle(box(KVMSG_SIZE));
  const int selected = ComboBox1->currentIndex();
  const TMsgLanguageWords modes[4] = {KVMSG_NORMAL, KVMSG_FITTOPAGE, KVMSG_STRETCHTOPAGE, KVMSG_SPECIFIEDSIZE};
  // Texts are replaced by position, so modes must stay in the order of the addItems call in
  // BuildControls.
  for (int i = 0; i < 4; ++i) ComboBox1->setItemText(i, Msg(modes[i], language));
  ComboBox1->setCurrentIndex(selected);
  Labels[4]->setText(Msg(KVMSG_WIDTH, language));
  Labels[5]->setText(Msg(KVMSG_HEIGHT, language));
  GroupBoxes[3]->setTitle(box(KVMSG_GAMMACORRECTION));
  Labels[8]->setText(Msg(KVMSG_VALUE2, language));
  GroupBoxes[4]->setTitle(box(KVMSG_PREVIEW));
  Button1->setText(Msg(KVMSG_OK, language));
  Button2->setText(Msg(KVMSG_CANCEL, language));
  Button4->setText(Msg(KVMSG_PRINTSETUP, language) + "...");
  GroupBoxes[5]->setTitle(Msg(KVMSG_MEASUREUNITS, language));
  Labels[9]->setText(Msg(KVMSG_UNITS, language));
  ComboBox2->setItemText(0, Msg(KVMSG_INCHES, language));
  SetLanguage_units();
}

// Rewrites the captions that name the unit, from the controller's current MeasureUnit. Both the
// fixed and the selectable centimetre values count as cm, and other values show inches. If the
// margins word is "Margins", the cm title becomes " Margins (cm) "; the word for inches is
// translated, while "cm" is the same in each language.
void TfkvPrnForm2::SetLanguage_units() {
  const TKVDialogsMeasureUnit unit = controller_->MeasureUnit;
  const bool cm = unit == kvduCm || unit == kvduSelectableDefCm;
  const QString margins = Msg(KVMSG_MARGINS, language_);
  const QString inches = Msg(KVMSG_INCHES, language_);
  GroupBoxes[0]->setTitle(" " + margins + (cm ? QString(" (cm) ") : " (" + inches + ") "));
  Labels[6]->setText(cm ? QString("cm") : inches);
  Labels[7]->setText(cm ? QString("cm") : inches);
}

void TfkvPrnForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (activated_) return;
  activated_ = true;
  TKVPrintFormController& c = *controller_;
  // The unit box is shown only when the user may choose. With a fixed unit it is hidden, so the
  // index set below is not seen.
  const bool selectable = c.MeasureUnit == kvduSelectableDefInches || c.MeasureUnit == kvduSelectableDefCm;
  GroupBoxes[5]->setVisible(selectable);
  // Stays in force until the method returns, so index changes on ComboBox2 during FormActivate do
  // not reach UnitChanged either.
  const QSignalBlocker quiet(ComboBox2);
  ComboBox2->setCurrentIndex(c.MeasureUnit == kvduSelectableDefCm ? 1 : 0);
  c.FormActivate();
}

// If PrintPreview returns false the dialog stays open and nothing is saved, so the user can change
// the settings and try again. The layout is therefore kept only after a successful print, and
// Button2 closes without saving.
void TfkvPrnForm2::Button1Click() {
  if (!controller_->PrintPreview(Button1)) return;
  controller_->SaveParameters();
  done(mrOk);
}

void TfkvPrnForm2::Button4Click() { controller_->PrinterSetup(); }

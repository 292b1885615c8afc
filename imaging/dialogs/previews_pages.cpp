// The fourteen pages of the processing-preview dialog: their controls, how they load from and
// write to the settings record, their change handlers and the operation each runs.
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "imaging/core/engines/color_basics.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/dialogs/histogram_box.h"
#include "imaging/dialogs/hsv_box.h"
#include "imaging/dialogs/previews_dialog.h"
#include "imaging/dialogs/ruler_box.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/color_spaces.h"
#include "imaging/processing/distortions.h"
#include "imaging/processing/equalization.h"
#include "imaging/processing/ft_image.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/morphology.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/float_text.h"
#include "platform/str_to_int_def.h"

namespace {

// UTF-8 conversions in both directions. Going through them keeps the settings text and file names
// as std::string outside the Qt calls.
QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toStdString(); }
// Empty or unreadable text gives the caller's fallback, so a half-typed "-" counts as a number as
// well. The second overload is needed because TKVNumberEdit is handled as a type of its own, with
// the line edit inside it reached through Editor().
int32_t IntOf(const QLineEdit* edit, int32_t fallback) { return StrToIntDef(Std(edit->text()), fallback); }
int32_t IntOf(const TKVNumberEdit* edit, int32_t fallback) { return StrToIntDef(Std(edit->text()), fallback); }

// Trunc into 32 bits: NaN gives 0, values beyond the range its ends.
int32_t TruncInt(double value) { return std::isnan(value) ? 0 : KVTrunc(value); }

// A record value for a control: within low..high, NaN the default.
double Within(double value, double low, double high, double fallback) {
  // The NaN test has to come first: std::clamp compares with less-than, which is false for NaN,
  // and would hand the NaN on to the controls. For example 500 within -180..180 gives 180, and NaN
  // gives the fallback.
  return std::isnan(value) ? fallback : std::clamp(value, low, high);
}

// Either decimal separator; a number too large for a double counts as an infinity.
double ParseAngle(const std::string& text) {
  // NaN serves as the "could not be read" mark here, because any real number, 0 included, is a
  // valid angle.
  const long double parsed = KVStrToFloatDef(text, std::numeric_limits<long double>::quiet_NaN());
  if (!std::isnan(parsed)) return double(parsed);
  // This second pass does not rescue a number: it finds out whether the text failed for being too
  // large. The classic locale fixes the point as decimal separator, whatever the program's locale,
  // which is why commas are replaced first.
  std::string dotted = text;
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  std::istringstream stream(dotted);
  stream.imbue(std::locale::classic());
  double value = 0;
  stream >> value;
  // On overflow the stream stores the largest double with the sign of the text, so "-1e999" is
  // recognised here and becomes minus infinity. A caller that clamps then gets the proper end of
  // its range. Other unreadable text ends as 0.
  if (std::abs(value) == std::numeric_limits<double>::max()) return value > 0 ? INFINITY : -INFINITY;
  return 0;
}

// In this and the following Make functions, the Qt parent owns the new control and deletes it with
// itself. The raw pointers kept in the dialog are for access and must not be deleted.
QSlider* MakeBar(QWidget* parent, const char* name, int minimum, int maximum, int ticks, int x, int y, int width) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setObjectName(name);
  bar->setRange(minimum, maximum);
  bar->setTickInterval(ticks);
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setGeometry(x, y, width, 24);
  return bar;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int width = 44) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(x, y, width, 22);
  return edit;
}

// The minimum, maximum and increment go to the number edit itself. Handlers still read the text
// through IntOf with a fallback, since the text can be empty while the user types.
TKVNumberEdit* MakeUpDown(QWidget* parent, const char* name, int x, int y, int width, int32_t minimum,
                          int32_t maximum, int32_t increment = 1) {
  auto* edit = new TKVNumberEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(x, y, width, 22);
  edit->SetRange(minimum, maximum);
  edit->SetIncrement(increment);
  return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, int x, int y, int width) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(name);
  box->setGeometry(x, y, width, 20);
  return box;
}

QListWidget* MakeList(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setGeometry(x, y, w, h);
  return list;
}

// These boxes are not created as Qt children: the caller's unique_ptr owns the box, and the parent
// is handed over just as the window to sit in.
template <class T>
std::unique_ptr<T> MakeBox(QWidget* parent, int x, int y, int w, int h) {
  auto box = std::make_unique<T>();
  box->SetBounds(x, y, w, h);
  box->SetParentWindow(parent);
  return box;
}

}  // namespace

// ---- building ----

QGroupBox* TfPreviews::AddGroup(QWidget* parent, const char* name, int x, int y, int w, int h,
                                TMsgLanguageWords word) {
  // The last argument of Caption asks for the word with a space on both sides, as group titles
  // have. The text itself is set there and not here, so that the title goes the same way as the
  // other captions.
  auto* group = new QGroupBox(parent);
  group->setObjectName(name);
  group->setGeometry(x, y, w, h);
  Caption(group, word, "", true);
  return group;
}

// An unchanged text is not set again: setText repaints the edit even then.
void TfPreviews::SetEdit(QLineEdit* edit, const std::string& text) {
  const QString value = Text(text);
  if (edit->text() == value) return;
  // Blocks textChanged, so that a value written by the program does not come back through the
  // edit's change handler as if the user had typed it.
  const QSignalBlocker block(edit);
  edit->setText(value);
}

void TfPreviews::SetEdit(TKVNumberEdit* edit, int32_t value) {
  const QString text = QString::number(value);
  if (edit->text() == text) return;
  // The blocker sits on the inner editor because that is the object whose textChanged the pages
  // connect to. Blocking the outer control would let the signal through.
  const QSignalBlocker block(edit->Editor());
  edit->setText(text);
}

void TfPreviews::SetBar(QSlider* bar, int32_t value) {
  // The slider limits the value to its own range without a word. With a range of -100..100, a
  // value of 150 puts the bar at 100 while the caller's variable keeps 150, so read the bar back
  // where the limited value is wanted.
  const QSignalBlocker block(bar);
  bar->setValue(value);
}

void TfPreviews::BuildPages() {
  const int labelW = 118, editX = 128, barX = 176, barW = 220;
  // Top of a control row in pixels: rows 0, 1 and 2 start at 8, 38 and 68.
  auto row = [](int i) { return 8 + 30 * i; };
  // The three helpers tie a control's change signal to a member function without arguments.
  // Passing this as the context object makes Qt drop the connection when the dialog goes.
  auto onText = [this](QLineEdit* edit, void (TfPreviews::*handler)()) {
    connect(edit, &QLineEdit::textChanged, this, [this, handler] { (this->*handler)(); });
  };
  auto onNumber = [this](TKVNumberEdit* edit, void (TfPreviews::*handler)()) {
    connect(edit->Editor(), &QLineEdit::textChanged, this, [this, handler] { (this->*handler)(); });
  };
  auto onBar = [this](QSlider* bar, void (TfPreviews::*handler)()) {
    connect(bar, &QSlider::valueChanged, this, [this, handler] { (this->*handler)(); });
  };

  // Contrast.
  QWidget* p = AddPage(pgContrast, "TabSheet1", "Contrast");
  Caption(p, KVMSG_CONTRAST);
  AddLabel(p, "Label3", 8, row(0) + 4, labelW, KVMSG_CONTRAST, "");
  Edit1 = MakeEdit(p, "Edit1", editX, row(0));
  TrackBar1 = MakeBar(p, "TrackBar1", -100, 100, 10, barX, row(0), barW);
  AddLabel(p, "Label22", 8, row(1) + 4, labelW, KVMSG_BRIGHTNESS, ":");
  Edit21 = MakeEdit(p, "Edit21", editX, row(1));
  TrackBar12 = MakeBar(p, "TrackBar12", -100, 100, 10, barX, row(1), barW);
  // Both bars share one handler, and both edits another. The handlers compare the whole group with
  // work_, so they need not know which control sent the signal.
  for (QSlider* bar : {TrackBar1, TrackBar12}) onBar(bar, &TfPreviews::TrackBar1Change);
  for (QLineEdit* edit : {Edit1, Edit21}) onText(edit, &TfPreviews::Edit1Change);

  // HSV.
  p = AddPage(pgHSV, "TabSheet5", "HSV");
  AddLabel(p, "Label10", 8, row(0) + 4, 86, KVMSG_HUE, " (H):");
  AddLabel(p, "Label11", 8, row(1) + 4, 86, KVMSG_SATURATION, " (S):");
  AddLabel(p, "Label12", 8, row(2) + 4, 86, KVMSG_VALUE, " (V):");
  Edit19 = MakeEdit(p, "Edit19", 96, row(0));
  Edit18 = MakeEdit(p, "Edit18", 96, row(1));
  Edit17 = MakeEdit(p, "Edit17", 96, row(2));
  TrackBar9 = MakeBar(p, "TrackBar9", -180, 180, 20, 144, row(0), 130);
  TrackBar10 = MakeBar(p, "TrackBar10", -100, 100, 10, 144, row(1), 130);
  TrackBar11 = MakeBar(p, "TrackBar11", -100, 100, 10, 144, row(2), 130);
  AddLabel(p, "Label13", 282, 4, 100, KVMSG_BASECOLOR, ":");
  AddLabel(p, "Label14", 392, 4, 100, KVMSG_NEWCOLOR, ":");
  HSVBox3 = MakeBox<THSVBox>(p, 282, 22, 100, 100);
  HSVBox1 = MakeBox<THSVBox>(p, 392, 22, 100, 100);
  for (QSlider* bar : {TrackBar9, TrackBar10, TrackBar11}) onBar(bar, &TfPreviews::TrackBar9Change);
  for (QLineEdit* edit : {Edit19, Edit18, Edit17}) onText(edit, &TfPreviews::Edit19Change);
  // The base and the new colour box share a handler because the settings depend on the difference
  // between the two, whichever of them changed.
  HSVBox3->OnChange = [this](void*) { HSVBox3Change(); };
  HSVBox1->OnChange = [this](void*) { HSVBox3Change(); };

  // HSL.
  p = AddPage(pgHSL, "TabSheet2", "HSL");
  AddLabel(p, "Label4", 8, row(0) + 4, labelW, KVMSG_HUE, " (H):");
  AddLabel(p, "Label5", 8, row(1) + 4, labelW, KVMSG_SATURATION, " (S):");
  AddLabel(p, "Label6", 8, row(2) + 4, labelW, KVMSG_LUMINOSITY, " (L):");
  Edit4 = MakeEdit(p, "Edit4", editX, row(0));
  Edit2 = MakeEdit(p, "Edit2", editX, row(1));
  Edit3 = MakeEdit(p, "Edit3", editX, row(2));
  TrackBar2 = MakeBar(p, "TrackBar2", -180, 180, 20, barX, row(0), barW);
  TrackBar3 = MakeBar(p, "TrackBar3", -100, 100, 10, barX, row(1), barW);
  TrackBar5 = MakeBar(p, "TrackBar5", -100, 100, 10, barX, row(2), barW);
  for (QSlider* bar : {TrackBar2, TrackBar3, TrackBar5}) onBar(bar, &TfPreviews::TrackBar2Change);
  for (QLineEdit* edit : {Edit4, Edit2, Edit3}) onText(edit, &TfPreviews::Edit4Change);

  // RGB.
  p = AddPage(pgRGB, "TabSheet3", "RGB");
  AddLabel(p, "Label7", 8, row(0) + 4, labelW, KVMSG_RED, " (R):");
  AddLabel(p, "Label8", 8, row(1) + 4, labelW, KVMSG_GREEN, " (G):");
  AddLabel(p, "Label9", 8, row(2) + 4, labelW, KVMSG_BLUE, " (B):");
  Edit7 = MakeEdit(p, "Edit7", editX, row(0));
  Edit6 = MakeEdit(p, "Edit6", editX, row(1));
  Edit5 = MakeEdit(p, "Edit5", editX, row(2));
  TrackBar6 = MakeBar(p, "TrackBar6", -255, 255, 25, barX, row(0), barW);
  TrackBar7 = MakeBar(p, "TrackBar7", -255, 255, 25, barX, row(1), barW);
  TrackBar8 = MakeBar(p, "TrackBar8", -255, 255, 25, barX, row(2), barW);
  for (QSlider* bar : {TrackBar6, TrackBar7, TrackBar8}) onBar(bar, &TfPreviews::TrackBar6Change);
  for (QLineEdit* edit : {Edit7, Edit6, Edit5}) onText(edit, &TfPreviews::Edit7Change);

  // User filter.
  p = AddPage(pgUserFilter, "TabSheet4", "User filter");
  Caption(p, KVMSG_USERFILTER);
  QGroupBox* g = AddGroup(p, "GroupBox1", 8, 4, 236, 170, KVMSG_FILTERVALUES);
  static const char* const kGridNames[9] = {"Edit8",  "Edit9",  "Edit10", "Edit11", "Edit12",
                                            "Edit13", "Edit14", "Edit15", "Edit16"};
  for (int i = 0; i < 9; ++i) {
    // Index i runs row by row, three to a row: i = 5 is column 2, row 1, at x = 158 and y = 52.
    // LoadFilt and Edit8Change rely on the same order to find the cell.
    FilterEdits[size_t(i)] = MakeUpDown(g, kGridNames[i], 10 + (i % 3) * 74, 22 + (i / 3) * 30, 66, -100, 100);
  }
  AddLabel(g, "Label15", 10, 116, 80, KVMSG_DIVISOR, "");
  FilterEdits[9] = MakeUpDown(g, "Edit20", 10, 134, 66, -100, 100);
  // The index is captured by value and becomes the tag of Edit8Change: 0..8 are the grid cells and
  // 9 is the divisor.
  for (int i = 0; i < 10; ++i)
    connect(FilterEdits[size_t(i)]->Editor(), &QLineEdit::textChanged, this, [this, i] { Edit8Change(i); });
  Button4 = new QPushButton(g);
  Button4->setObjectName("Button4");
  Button4->setGeometry(90, 134, 66, 24);
  Caption(Button4, KVMSG_LOAD);
  Button5 = new QPushButton(g);
  Button5->setObjectName("Button5");
  Button5->setGeometry(162, 134, 66, 24);
  Caption(Button5, KVMSG_SAVE);
  g = AddGroup(p, "GroupBox3", 252, 4, 248, 170, KVMSG_PRESETS);
  ListBox1 = MakeList(g, "ListBox1", 8, 20, 232, 142);
  connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { ListBox1Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });

  // Equalisation.
  p = AddPage(pgEqualize, "TabSheet6", "Equalization");
  Caption(p, KVMSG_EQUALIZATION);
  g = AddGroup(p, "GroupBox4", 8, 2, 310, 176, KVMSG_HISTOGRAM);
  RulerBox2 = MakeBox<TRulerBox>(g, 10, 18, 289, 13);
  RulerBox2->SetRuler(false);
  RulerBox2->SetGripsDir(gdDown);
  RulerBox2->SetBackground(clSilver);
  RulerBox2->SetViewMin(0);
  RulerBox2->SetViewMax(255);
  RulerBox2->SetFitInView(true);
  RulerBox2->SetGripsCount(2);
  HistogramBox1 = MakeBox<THistogramBox>(g, 10, 31, 289, 67);
  HistogramBox1->SetBackground(clSilver);
  HistogramBox1->SetLabels({});
  RulerBox1 = MakeBox<TRulerBox>(g, 10, 98, 289, 32);
  RulerBox1->SetBackground(clSilver);
  RulerBox1->SetRulerColor(clSilver);
  RulerBox1->SetViewMin(0);
  RulerBox1->SetViewMax(255);
  // 289 pixels for 255 units, about 1.13 pixels per level. The figure goes with the width given to
  // MakeBox above.
  RulerBox1->SetDotPerUnit(289.0 / 255.0);
  RulerBox1->SetFrequency(16);
  RulerBox1->SetLabelFreq(32);
  RulerBox1->SetGripsCount(2);
  AddLabel(g, "Label18", 10, 134, 80, KVMSG_THRESHOLD, ":");
  Label16 = new QLabel("0", g);
  Label16->setObjectName("Label16");
  Label16->setGeometry(92, 134, 40, 16);
  Label17 = new QLabel("255", g);
  Label17->setObjectName("Label17");
  Label17->setGeometry(136, 134, 40, 16);
  AddLabel(g, "Label19", 10, 154, 80, KVMSG_EQUALIZATION, ":");
  Label20 = new QLabel("0", g);
  Label20->setObjectName("Label20");
  Label20->setGeometry(92, 154, 40, 16);
  Label21 = new QLabel("255", g);
  Label21->setObjectName("Label21");
  Label21->setGeometry(136, 154, 40, 16);
  CheckListBox1 = MakeList(p, "CheckListBox1", 326, 8, 174, 92);
  // The order of these rows is red, green, blue, gray, and CheckListBox1Click and RulerChanged
  // look them up by index. The flags leave out selection, so a row can be ticked but not
  // highlighted. The ticks are set before the connection below and so fire nothing.
  for (int i = 0; i < 4; ++i) {
    auto* item = new QListWidgetItem(CheckListBox1);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  connect(CheckListBox1, &QListWidget::itemChanged, this, [this] { CheckListBox1Click(); });
  SpeedButton3 = new QToolButton(p);
  SpeedButton3->setObjectName("SpeedButton3");
  SpeedButton3->setCheckable(true);
  SpeedButton3->setGeometry(326, 108, 174, 26);
  Caption(SpeedButton3, KVMSG_EQUALIZE);
  // clicked comes from the user's click and not from setChecked, so LoadPage can release the
  // button without starting a preview. The button's state is not kept in work_; Run reads it from
  // the button.
  connect(SpeedButton3, &QToolButton::clicked, this, [this] { UpdatePreview(); });
  RulerBox1->OnRulerPosChange = [this](void*, int32_t grip) { RulerBox1RulerPosChange(grip); };
  RulerBox2->OnRulerPosChange = [this](void*, int32_t grip) { RulerBox2RulerPosChange(grip); };

  // Bump map.
  p = AddPage(pgBumpMap, "TabSheet7", "Bump map");
  Caption(p, KVMSG_BUMPMAP);
  g = AddGroup(p, "GroupBox2", 8, 4, 320, 170, KVMSG_LIGHT);
  AddLabel(g, "Label27", 10, 24, 70, KVMSG_LEFT, ":");
  AddLabel(g, "Label28", 10, 54, 70, KVMSG_TOP, ":");
  AddLabel(g, "Label23", 10, 84, 70, KVMSG_WIDTH, ":");
  AddLabel(g, "Label24", 10, 114, 70, KVMSG_HEIGHT, ":");
  Edit22 = MakeUpDown(g, "Edit22", 84, 20, 76, 0, 32767, 10);
  Edit23 = MakeUpDown(g, "Edit23", 84, 50, 76, 0, 32767, 10);
  Edit24 = MakeUpDown(g, "Edit24", 84, 80, 76, 0, 32767, 10);
  Edit25 = MakeUpDown(g, "Edit25", 84, 110, 76, 0, 32767, 10);
  AddLabel(g, "Label26", 172, 18, 100, KVMSG_COLOR, ":");
  HSVBox2 = MakeBox<THSVBox>(g, 172, 36, 120, 100);
  AddLabel(p, "Label25", 336, 10, 164, KVMSG_SOURCEIMAGEQUANTITY, " (%):");
  Edit26 = MakeUpDown(p, "Edit26", 336, 30, 76, 0, 100, 10);
  // One handler serves the five numbers. It compares them with work_ and previews once when
  // something differs.
  for (TKVNumberEdit* edit : {Edit22, Edit23, Edit24, Edit25, Edit26}) onNumber(edit, &TfPreviews::Edit22Change);
  HSVBox2->OnChange = [this](void*) { HSVBox2Change(); };

  // Lens.
  p = AddPage(pgLens, "TabSheet8", "Lens");
  Caption(p, KVMSG_LENS);
  g = AddGroup(p, "GroupBox5", 8, 4, 320, 170, KVMSG_LENS);
  AddLabel(g, "Label32", 10, 24, 70, KVMSG_LEFT, ":");
  AddLabel(g, "Label33", 10, 54, 70, KVMSG_TOP, ":");
  AddLabel(g, "Label29", 10, 84, 70, KVMSG_WIDTH, ":");
  AddLabel(g, "Label30", 10, 114, 70, KVMSG_HEIGHT, ":");
  Edit27 = MakeUpDown(g, "Edit27", 84, 20, 76, 0, 32767, 10);
  Edit28 = MakeUpDown(g, "Edit28", 84, 50, 76, 0, 32767, 10);
  Edit29 = MakeUpDown(g, "Edit29", 84, 80, 76, 0, 32767, 10);
  Edit30 = MakeUpDown(g, "Edit30", 84, 110, 76, 0, 32767, 10);
  AddLabel(g, "Label31", 172, 24, 140, KVMSG_REFRACTION, ":");
  // Holds the refraction in tenths above 1, so 7 stands for 1.7 and the maximum of 32767 for
  // 3277.7. LoadPage and Edit27Change convert between the two.
  Edit31 = MakeUpDown(g, "Edit31", 172, 44, 76, 0, 32767);
  for (TKVNumberEdit* edit : {Edit27, Edit28, Edit29, Edit30, Edit31}) onNumber(edit, &TfPreviews::Edit27Change);

  // Wave.
  p = AddPage(pgWave, "TabSheet9", "Wave");
  Caption(p, KVMSG_WAVE);
  g = AddGroup(p, "GroupBox6", 8, 4, 320, 170, KVMSG_WAVE);
  AddLabel(g, "Label34", 10, 24, 110, KVMSG_AMPLITUDE, "");
  AddLabel(g, "Label35", 10, 54, 110, KVMSG_WAVELENGTH, "");
  AddLabel(g, "Label36", 10, 84, 110, KVMSG_PHASE, "");
  Edit32 = MakeUpDown(g, "Edit32", 124, 20, 76, 0, 32767);
  Edit33 = MakeUpDown(g, "Edit33", 124, 50, 76, 0, 32767);
  Edit34 = MakeUpDown(g, "Edit34", 124, 80, 76, 0, 359);
  CheckBox2 = MakeCheck(g, "CheckBox2", 10, 112, 190);
  Caption(CheckBox2, KVMSG_REFLECTIVE);
  for (TKVNumberEdit* edit : {Edit32, Edit33, Edit34}) onNumber(edit, &TfPreviews::Edit32Change);
  // The check box goes through the same handler as the edits, which also compares its state with
  // work_.WaveReflect.
  connect(CheckBox2, &QCheckBox::clicked, this, [this] { Edit32Change(); });

  // Morph filters.
  p = AddPage(pgMorph, "TabSheet10", "Morph filters");
  Caption(p, KVMSG_MORPHFILTER);
  g = AddGroup(p, "GroupBox7", 8, 4, 320, 170, KVMSG_MORPHFILTER);
  AddLabel(g, "Label37", 10, 22, 120, KVMSG_FILTER, ":");
  ListBox2 = MakeList(g, "ListBox2", 10, 40, 150, 80);
  // The rows are empty at this point, but they must exist before LoadPage can select one. Their
  // index is the filter number that is stored and passed to _MorphFilter.
  for (int i = 0; i < 4; ++i) ListBox2->addItem(QString());
  AddLabel(g, "Label38", 172, 22, 140, KVMSG_WINDOWSIZE, ":");
  Edit35 = MakeUpDown(g, "Edit35", 172, 40, 76, 1, 64);
  // Set before the connection below, so that this starting text does not reach Edit35Change.
  Edit35->setText("1");
  connect(ListBox2, &QListWidget::currentRowChanged, this, [this] { Edit35Change(); });
  onNumber(Edit35, &TfPreviews::Edit35Change);

  // Rotate.
  p = AddPage(pgRotate, "TabSheet11", "Rotate");
  Caption(p, KVMSG_ROTATE);
  AddLabel(p, "LabelRotate", 8, 12, 110, KVMSG_ROTATE, ":");
  EditRotate = MakeEdit(p, "EditRotate", 120, 8, 70);
  // The bar counts hundredths of a degree, because a slider holds whole numbers: 4550 is 45.5
  // degrees and the ends are 180 degrees either way.
  TrackBarRotate = MakeBar(p, "TrackBarRotate", -18000, 18000, 500, 8, 40, 490);
  auto* flip = new QLabel(p);
  flip->setObjectName("Label46");
  flip->setGeometry(8, 80, 200, 16);
  Caption(flip, KVMSG_FLIP, "", true);
  CheckBox3 = MakeCheck(p, "CheckBox3", 8, 100, 200);
  Caption(CheckBox3, KVMSG_FLIPHOR);
  CheckBox4 = MakeCheck(p, "CheckBox4", 8, 124, 200);
  Caption(CheckBox4, KVMSG_FLIPVER);
  onBar(TrackBarRotate, &TfPreviews::TrackBarRotateChange);
  onText(EditRotate, &TfPreviews::EditRotateChange);
  for (QCheckBox* box : {CheckBox3, CheckBox4})
    connect(box, &QCheckBox::clicked, this, [this] {
      // Despite its name, updating_ is true while the change handlers are live; false mutes them.
      // The two flips have no field in work_: Run reads the boxes, LoadPage unticks them and
      // WritePage does not store them.
      if (updating_) UpdatePreview();
    });

  // FFT.
  p = AddPage(pgFFT, "TabSheet12", "FFT");
  g = AddGroup(p, "GroupBox8", 8, 2, 300, 176, KVMSG_SELECTTHEREGIONTOCLEAR);
  auto* fftHost = new TKVPreviewHost(g);
  fftHost->setGeometry(10, 18, 160, 150);
  KelvoraView1 = std::make_unique<TKelvoraView>();
  KelvoraView1->SetParentWindow(fftHost);
  KelvoraView1->SetAlign(alClient);
  if (QWidget* w = KelvoraView1->AllocatedHandle()) w->setObjectName("KelvoraView1");
  // Selection coordinates are to be those of the bitmap, not of the screen, because RunFFT hands
  // them on to ClearZone and WritePage stores them. With another base they would shift with the
  // zoom.
  KelvoraView1->SelectionBase = kvsbBitmap;
  KelvoraView1->SetBackGround(clBtnFace);
  KelvoraView1->SetMouseInteract({miZoom, miSelect});
  KelvoraProc2 = std::make_unique<TKelvoraProc>();
  // This processor serves to show the spectrum in KelvoraView1, where the user has nothing to
  // undo.
  KelvoraProc2->AutoUndo = false;
  KelvoraProc2->SetAttachedKelvora(KelvoraView1.get());
  // The lambda reads the ProgressBar1 member when it is called, not now. It may therefore be set
  // before the bar is created below, as long as no operation of KelvoraProc2 runs in between.
  KelvoraProc2->OnProgress = [this](void*, int32_t percent) { ProgressBar1->setValue(percent); };
  ProgressBar1 = new QProgressBar(g);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(178, 150, 112, 14);
  Clear = new QPushButton(g);
  Clear->setObjectName("Clear");
  Clear->setGeometry(178, 18, 112, 25);
  Caption(Clear, KVMSG_CLEAR);
  Button7 = new QPushButton(g);
  Button7->setObjectName("Button7");
  Button7->setGeometry(178, 50, 112, 25);
  Caption(Button7, KVMSG_RESET);
  CheckBox1 = MakeCheck(p, "CheckBox1", 318, 12, 180);
  Caption(CheckBox1, KVMSG_GRAYSCALE);
  connect(Clear, &QPushButton::clicked, this, [this] { ClearClick(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
  // Goes to CopyOrg and not to UpdatePreview: the preview branch of RunFFT uses the spectrum in
  // ft_ as it stands and does not look at this box.
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CopyOrg(); });

  // Gamma correction.
  p = AddPage(pgGamma, "tabGamma", "Gamma Correction");
  AddLabel(p, "Label39", 8, 8, 200, KVMSG_GAMMACORRECTION, "");
  trkGamma = MakeBar(p, "trkGamma", 1, 100, 10, 8, 30, 220);
  edtGamma = MakeEdit(p, "edtGamma", 236, 30, 50);
  // Gamma is set with the bar alone; the edit just displays it, so there is no handler for its
  // text.
  edtGamma->setReadOnly(true);
  cbxGamma = MakeList(p, "cbxGamma", 8, 70, 120, 70);
  // Rows are red, green and blue, the order in which Run maps them to channels. They start ticked,
  // so gamma applies to the three channels until the user unticks one.
  for (int i = 0; i < 3; ++i) {
    auto* item = new QListWidgetItem(cbxGamma);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  auto* gammaHost = new TKVPreviewHost(p);
  gammaHost->setGeometry(330, 8, 160, 160);
  KelvoraView2 = std::make_unique<TKelvoraView>();
  KelvoraView2->SetParentWindow(gammaHost);
  KelvoraView2->SetAlign(alClient);
  if (QWidget* w = KelvoraView2->AllocatedHandle()) w->setObjectName("KelvoraView2");
  // Connected after the edit and KelvoraView2 exist, because trkGammaChange writes to both and
  // does not test updating_. A signal sent by MakeBar's setRange would otherwise find null
  // pointers.
  onBar(trkGamma, &TfPreviews::trkGammaChange);
  // itemChanged is sent for a change of an item's text as well as of its tick. The test of
  // updating_ keeps changes made while the handlers are muted from drawing and previewing.
  connect(cbxGamma, &QListWidget::itemChanged, this, [this] {
    if (!updating_) return;
    DrawGammaGraph(trkGamma->value() / 10.0);
    UpdatePreview();
  });

  // Sharpen.
  p = AddPage(pgSharpen, "TabSheet14", "Sharpen");
  Edit36 = MakeEdit(p, "Edit36", 8, 10);
  TrackBar4 = MakeBar(p, "TrackBar4", 1, 50, 1, 60, 8, 330);
  AddLabel(p, "Label45", 8, 48, 110, KVMSG_WINDOWSIZE, "");
  Edit37 = MakeUpDown(p, "Edit37", 120, 44, 60, 1, 64);
  onBar(TrackBar4, &TfPreviews::TrackBar4Change);
  // The window size shares the bar's handler, which compares both numbers. Edit36 needs its own,
  // as its text has to be carried to the bar first.
  onNumber(Edit37, &TfPreviews::TrackBar4Change);
  onText(Edit36, &TfPreviews::Edit36Change);
}

// ---- loading and writing back ----

void TfPreviews::LoadPage(int tag) {
  // Copies the fields of one page from the record to work_ and then shows them. SetBar and SetEdit
  // keep their controls silent, so the handlers do not take the loading for user input. Without a
  // record the page stays as it is.
  if (!Params) return;
  TIPDialogParams& r = *Params;
  TKVBitmap* source = Kelvora1->GetKVBitmap();
  switch (tag) {
    case pgContrast:
      work_.Contrast = r.Contrast;
      work_.Brightness = r.Brightness;
      // The three means are taken from the source image while the page loads. Run passes the same
      // ones for the preview and for the final copy, so that both get their contrast change around
      // the same colour.
      _GetMediaContrastRGB(source, meanR_, meanG_, meanB_);
      SetBar(TrackBar1, work_.Contrast);
      SetBar(TrackBar12, work_.Brightness);
      SetEdit(Edit1, std::to_string(work_.Contrast));
      SetEdit(Edit21, std::to_string(work_.Brightness));
      break;
    case pgHSV:
      work_.HsvHue = r.HsvHue;
      work_.HsvSat = r.HsvSat;
      work_.HsvVal = r.HsvVal;
      SetBar(TrackBar9, work_.HsvHue);
      SetBar(TrackBar10, work_.HsvSat);
      SetBar(TrackBar11, work_.HsvVal);
      SetEdit(Edit19, std::to_string(work_.HsvHue));
      SetEdit(Edit18, std::to_string(work_.HsvSat));
      SetEdit(Edit17, std::to_string(work_.HsvVal));
      break;
    case pgHSL:
      work_.HslHue = r.HslHue;
      work_.HslSat = r.HslSat;
      work_.HslLum = r.HslLum;
      SetBar(TrackBar2, work_.HslHue);
      SetBar(TrackBar3, work_.HslSat);
      SetBar(TrackBar5, work_.HslLum);
      SetEdit(Edit4, std::to_string(work_.HslHue));
      SetEdit(Edit2, std::to_string(work_.HslSat));
      SetEdit(Edit3, std::to_string(work_.HslLum));
      break;
    case pgRGB:
      work_.Red = r.Red;
      work_.Green = r.Green;
      work_.Blue = r.Blue;
      SetBar(TrackBar6, work_.Red);
      SetBar(TrackBar7, work_.Green);
      SetBar(TrackBar8, work_.Blue);
      SetEdit(Edit7, std::to_string(work_.Red));
      SetEdit(Edit6, std::to_string(work_.Green));
      SetEdit(Edit5, std::to_string(work_.Blue));
      break;
    case pgUserFilter: {
      work_.UserFilter = r.UserFilter;
      // Row 0 is selected as a neutral start, not because it matches the record. Unblocked, the
      // change could reach ListBox1Click, which would replace the filter just loaded by the first
      // preset.
      const QSignalBlocker block(ListBox1);
      ListBox1->setCurrentRow(0);
      LoadFilt();
      break;
    }
    case pgEqualize: {
      work_.ThresholdDown = r.ThresholdDown;
      work_.ThresholdUp = r.ThresholdUp;
      work_.EqDown = r.EqDown;
      work_.EqUp = r.EqUp;
      {
        const QSignalBlocker block(CheckListBox1);
        // Row 3, gray, is the one ticked, which makes the grips act on red, green and blue
        // together. As the signals are blocked, the histogram kind is set to match by hand just
        // below.
        for (int i = 0; i < 4; ++i) CheckListBox1->item(i)->setCheckState(i == 3 ? Qt::Checked : Qt::Unchecked);
      }
      HistogramBox1->SetHistogramKind({hkGray});
      for (TRulerBox* ruler : {RulerBox1.get(), RulerBox2.get()})
        for (int grip = 0; grip < 2; ++grip) ruler->SetGripsCol(grip, 0x808080);
      for (int grip = 0; grip < 2; ++grip) RulerBox1->SetGripsKind(grip, gkArrow2);
      // The red value stands for the colour on the grips and labels. Where green or blue differ in
      // the record, they keep their own values in work_ until a grip is moved.
      RulerBox1->SetGripsPos(0, work_.ThresholdDown.r);
      RulerBox1->SetGripsPos(1, work_.ThresholdUp.r);
      RulerBox2->SetGripsPos(0, work_.EqDown.r);
      RulerBox2->SetGripsPos(1, work_.EqUp.r);
      Label16->setText(QString::number(work_.ThresholdDown.r));
      Label17->setText(QString::number(work_.ThresholdUp.r));
      Label20->setText(QString::number(work_.EqDown.r));
      Label21->setText(QString::number(work_.EqUp.r));
      SpeedButton3->setChecked(false);
      HistogramBox1->Update();
      // The scale lines up with the plot.
      const int32_t plot = HistogramBox1->GetPlotLeft() - HistogramBox1->GetLeft();
      // Moves the ruler to the left edge of the plot and shortens it by the same amount. With the
      // box at 10, 289 wide, and its plot starting at 40, plot is 30 and the ruler runs from 40
      // with a width of 259.
      RulerBox1->SetBounds(HistogramBox1->GetLeft() + plot, RulerBox1->GetTop(), HistogramBox1->GetWidth() - plot,
                           RulerBox1->GetHeight());
      break;
    }
    case pgBumpMap:
      // Automatic values put the light at the middle of the image and give it half the longer side
      // both ways: an image of 800 x 600 gives left 400, top 300, width and height 400.
      if (r.BumpAuto) {
        work_.BumpLeft = source->GetWidth() / 2;
        work_.BumpTop = source->GetHeight() / 2;
        work_.BumpWidth = work_.BumpHeight = std::max(source->GetWidth(), source->GetHeight()) / 2;
      } else {
        work_.BumpLeft = r.BumpLeft;
        work_.BumpTop = r.BumpTop;
        work_.BumpWidth = r.BumpWidth;
        work_.BumpHeight = r.BumpHeight;
      }
      work_.BumpColour = r.BumpColour;
      work_.BumpSrc = r.BumpSrc;
      HSVBox2->SetRGB(work_.BumpColour.r, work_.BumpColour.g, work_.BumpColour.b);
      SetEdit(Edit22, work_.BumpLeft);
      SetEdit(Edit23, work_.BumpTop);
      SetEdit(Edit24, work_.BumpWidth);
      SetEdit(Edit25, work_.BumpHeight);
      SetEdit(Edit26, work_.BumpSrc);
      break;
    case pgLens:
      // Same rule as for the light of the bump map: the position is the middle of the source and
      // the size half its longer side, so the start values suit whatever image was opened.
      if (r.LensAuto) {
        work_.LensLeft = source->GetWidth() / 2;
        work_.LensTop = source->GetHeight() / 2;
        work_.LensWidth = work_.LensHeight = std::max(source->GetWidth(), source->GetHeight()) / 2;
      } else {
        work_.LensLeft = r.LensLeft;
        work_.LensTop = r.LensTop;
        work_.LensWidth = r.LensWidth;
        work_.LensHeight = r.LensHeight;
      }
      // The limits are those that Edit31 can show: 1.0 is its 0 and 3277.7 its 32767. A NaN in the
      // record becomes 1.7.
      work_.LensRef = Within(r.LensRef, 1.0, 3277.7, 1.7);
      SetEdit(Edit27, work_.LensLeft);
      SetEdit(Edit28, work_.LensTop);
      SetEdit(Edit29, work_.LensWidth);
      SetEdit(Edit30, work_.LensHeight);
      // The refraction in tenths above 1, cut to a whole number: 1.7 * 10 - 10 = 7. Finer steps
      // are not visible in the edit, so 1.75 shows 7 too.
      SetEdit(Edit31, TruncInt(work_.LensRef * 10 - 10));
      break;
    case pgWave:
      work_.WaveAmplitude = r.WaveAmplitude;
      work_.WaveLength = r.WaveLength;
      work_.WavePhase = r.WavePhase;
      work_.WaveReflect = r.WaveReflect;
      SetEdit(Edit32, work_.WaveAmplitude);
      SetEdit(Edit33, work_.WaveLength);
      SetEdit(Edit34, work_.WavePhase);
      {
        const QSignalBlocker block(CheckBox2);
        CheckBox2->setChecked(work_.WaveReflect);
      }
      break;
    case pgMorph: {
      work_.MorphFilter = r.MorphFilter;
      work_.MorphWinSize = r.MorphWinSize;
      const QSignalBlocker block(ListBox2);
      // A filter number outside 0..3 selects nothing, and work_ keeps it until Edit35Change takes
      // over the current row.
      ListBox2->setCurrentRow(work_.MorphFilter >= 0 && work_.MorphFilter < 4 ? work_.MorphFilter : -1);
      SetEdit(Edit35, work_.MorphWinSize);
      break;
    }
    case pgRotate:
      work_.RotateAngle = Within(r.RotateAngle, -180, 180, 0);
      SetEdit(EditRotate, FloatToStr(work_.RotateAngle));
      // Degrees to the bar's hundredths, cut to a whole number. The limits applied above keep the
      // result within the bar's -18000..18000.
      SetBar(TrackBarRotate, TruncInt(work_.RotateAngle * 100));
      for (QCheckBox* box : {CheckBox3, CheckBox4}) {
        const QSignalBlocker block(box);
        box->setChecked(false);
      }
      break;
    case pgFFT:
      work_.FftGrayScale = r.FftGrayScale;
      {
        const QSignalBlocker block(CheckBox1);
        CheckBox1->setChecked(work_.FftGrayScale);
      }
      KelvoraView1->DeSelect();
      // The zone is not selected yet, since the spectrum it belongs to may not be displayed;
      // RunFFT does that. A negative left edge means that the record holds no zone, which is what
      // WritePage stores when nothing is selected.
      zonePending_ = r.FftLeft >= 0;
      // The record holds inclusive corners, while Select takes the right and bottom edge one
      // beyond: a stored right of 19 becomes 20. Adding 1.0 makes the sum a double, so the largest
      // integer does not overflow, and TruncInt limits it again.
      pendingZone_ = TRect{r.FftLeft, r.FftTop, TruncInt(r.FftRight + 1.0), TruncInt(r.FftBottom + 1.0)};
      break;
    case pgGamma: {
      work_.Gamma = Within(r.Gamma, 0.1, 10, 1.0);
      // Tenths again: the limits 0.1 and 10 are the bar's 1 and 100. The bar then decides the
      // value, so a gamma of 2.25 moves it to 22 and is used as 2.2.
      SetBar(trkGamma, TruncInt(work_.Gamma * 10));
      const QSignalBlocker block(cbxGamma);
      for (int i = 0; i < 3; ++i) cbxGamma->item(i)->setCheckState(Qt::Checked);
      // Called by hand, because SetBar kept the bar silent and the edit and the graph still have
      // to follow.
      trkGammaChange();
      break;
    }
    case pgSharpen:
      work_.SharpenAmount = r.SharpenAmount;
      work_.SharpenSize = r.SharpenSize;
      SetBar(TrackBar4, work_.SharpenAmount);
      SetEdit(Edit36, std::to_string(work_.SharpenAmount));
      SetEdit(Edit37, work_.SharpenSize);
      break;
  }
}

void TfPreviews::WritePage(int tag) {
  // Copies the fields of one page back; those of other pages keep what the record had. Params must
  // not be null here, there is no test as in LoadPage.
  TIPDialogParams& r = *Params;
  switch (tag) {
    case pgContrast:
      r.Contrast = work_.Contrast;
      r.Brightness = work_.Brightness;
      break;
    case pgHSV:
      r.HsvHue = work_.HsvHue;
      r.HsvSat = work_.HsvSat;
      r.HsvVal = work_.HsvVal;
      break;
    case pgHSL:
      r.HslHue = work_.HslHue;
      r.HslSat = work_.HslSat;
      r.HslLum = work_.HslLum;
      break;
    case pgRGB:
      r.Red = work_.Red;
      r.Green = work_.Green;
      r.Blue = work_.Blue;
      break;
    case pgUserFilter: r.UserFilter = work_.UserFilter; break;
    case pgEqualize:
      r.ThresholdDown = work_.ThresholdDown;
      r.ThresholdUp = work_.ThresholdUp;
      r.EqDown = work_.EqDown;
      r.EqUp = work_.EqUp;
      break;
    case pgBumpMap:
      r.BumpLeft = work_.BumpLeft;
      r.BumpTop = work_.BumpTop;
      r.BumpWidth = work_.BumpWidth;
      r.BumpHeight = work_.BumpHeight;
      r.BumpColour = work_.BumpColour;
      r.BumpSrc = work_.BumpSrc;
      break;
    case pgLens:
      r.LensLeft = work_.LensLeft;
      r.LensTop = work_.LensTop;
      r.LensWidth = work_.LensWidth;
      r.LensHeight = work_.LensHeight;
      r.LensRef = work_.LensRef;
      break;
    case pgWave:
      r.WaveAmplitude = work_.WaveAmplitude;
      r.WaveLength = work_.WaveLength;
      r.WavePhase = work_.WavePhase;
      r.WaveReflect = work_.WaveReflect;
      break;
    case pgMorph:
      r.MorphFilter = work_.MorphFilter;
      r.MorphWinSize = work_.MorphWinSize;
      break;
    case pgRotate: r.RotateAngle = work_.RotateAngle; break;
    case pgFFT:
      // GetSelX2 and GetSelY2 give inclusive corners, and they are stored that way; LoadPage adds
      // the 1 when it builds the zone. The corners must be read before DeSelect, which drops the
      // selection.
      if (KelvoraView1->GetSelected()) {
        r.FftLeft = KelvoraView1->GetSelX1();
        r.FftTop = KelvoraView1->GetSelY1();
        r.FftRight = KelvoraView1->GetSelX2();
        r.FftBottom = KelvoraView1->GetSelY2();
        KelvoraView1->DeSelect();
      } else {
        // -1 marks "no zone". LoadPage tests the left edge alone, but the four are set together so
        // that no corner of an earlier zone remains in the record.
        r.FftLeft = r.FftTop = r.FftRight = r.FftBottom = -1;
      }
      r.FftGrayScale = CheckBox1->isChecked();
      break;
    case pgGamma: r.Gamma = trkGamma->value() / 10.0; break;
    case pgSharpen:
      r.SharpenAmount = work_.SharpenAmount;
      r.SharpenSize = work_.SharpenSize;
      break;
  }
}

// ---- the operations ----

void TfPreviews::Run(TKelvoraView* view, int tag) {
  // Runs one page's operation on the image of the given view, either the preview copy in Kelvora2
  // or the full copy of the final pass. The settings come from work_ or straight from a control,
  // so both runs see the same ones.
  TKVBitmap* image = view->GetKVBitmap();
  const int32_t w = image->GetWidth(), h = image->GetHeight();
  // The record lives in a local variable for the whole call, because event below is a reference
  // into it.
  TProgressRec progress = ProgressRecord();
  const TKVProgressEvent& event = progress.OnProgress;
  void* sender = progress.Sender;
  const bool preview = view == Kelvora2.get();
  // Positions and sizes are entered in pixels of the source, but the preview copy shows the source
  // at its zoom and scrolled. Hence the factor here.
  const double s = Kelvora1->GetZoomX() / 100.0;
  // Example: 200 at a zoom of 50 with a view origin of 30 gives 200 * 0.5 - 30 = 70 in the
  // preview. In the final pass the 200 is used unchanged.
  auto position = [&](int32_t value, int32_t origin) {
    return preview ? TruncInt(value * s - origin) : value;
  };
  // Sizes are scaled without the origin, as scrolling moves a shape but does not resize it: 400 at
  // a zoom of 50 becomes 200.
  auto size = [&](int32_t value) { return preview ? TruncInt(value * s) : value; };
  TKelvoraProc* proc = view->GetKelvoraProc();
  switch (tag) {
    case pgContrast:
      // Contrast comes first and brightness works on its result. Brightness is the RGB page's
      // operation with the same amount for the three channels.
      _ContrastRGB(image, work_.Contrast, meanR_, meanG_, meanB_, 0, 0, w, h, event, sender);
      _IntensityRGBall(image, work_.Brightness, work_.Brightness, work_.Brightness, 0, 0, w, h, event, sender);
      break;
    case pgHSV: _HSVvar(image, work_.HsvHue, work_.HsvSat, work_.HsvVal, 0, 0, w, h, event, sender); break;
    case pgHSL: _HSLvar(image, work_.HslHue, work_.HslSat, work_.HslLum, 0, 0, w, h, event, sender); break;
    case pgRGB: _IntensityRGBall(image, work_.Red, work_.Green, work_.Blue, 0, 0, w, h, event, sender); break;
    case pgUserFilter: _ApplyFilter(image, work_.UserFilter, 0, 0, w, h, progress); break;
    case pgEqualize:
      // The three steps build on each other: the threshold changes the image, the equalisation
      // works on that result, and the automatic one follows if its button is down. Another order
      // would give another picture.
      _Threshold(image, work_.ThresholdDown, work_.ThresholdUp, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, w, h,
                 event, sender);
      _HistEqualize(image, work_.EqDown, work_.EqUp, 0, 0, w, h, event, sender);
      if (SpeedButton3->isChecked()) _HistAutoEqualize(image, 0, 0, w, h, event, sender);
      break;
    case pgBumpMap:
      _BumpMapping(image, position(work_.BumpLeft, Kelvora1->GetViewX()),
                   position(work_.BumpTop, Kelvora1->GetViewY()), size(work_.BumpWidth), size(work_.BumpHeight),
                   work_.BumpSrc, work_.BumpColour, 0, 0, w, h, progress);
      break;
    case pgLens:
      _lens(image, position(work_.LensLeft, Kelvora1->GetViewX()), position(work_.LensTop, Kelvora1->GetViewY()),
            size(work_.LensWidth), size(work_.LensHeight), work_.LensRef, progress);
      break;
    case pgWave:
      // Amplitude and wave length are lengths in pixels and shrink with the preview. The phase is
      // a position within the wave, independent of the zoom, and goes through unscaled.
      _wave(image, size(work_.WaveAmplitude), size(work_.WaveLength), work_.WavePhase, work_.WaveReflect, progress);
      break;
    case pgMorph:
      _MorphFilter(image, work_.MorphWinSize, work_.MorphFilter, 0, 0, w, h, event, sender);
      break;
    case pgRotate:
      // The flips come before the rotation, and the order shows: a single flip after a turn of 30
      // degrees gives the picture that the flip followed by a turn of -30 degrees would give.
      if (CheckBox3->isChecked()) proc->Flip(fdHorizontal);
      if (CheckBox4->isChecked()) proc->Flip(fdVertical);
      // An angle of 0 skips the rotation altogether, so ticking a flip alone does not send the
      // image through Rotate.
      if (work_.RotateAngle != 0) proc->Rotate(work_.RotateAngle, true, kvrFast, -1);
      break;
    case pgFFT: RunFFT(view); break;
    case pgGamma: {
      TKVChannels channels;
      const TKVChannel all[3] = {kvcRed, kvcGreen, kvcBlue};
      for (int i = 0; i < 3; ++i)
        if (cbxGamma->item(i)->checkState() == Qt::Checked) channels.Include(all[i]);
      // The same expression as in trkGammaChange and WritePage, so the preview, the graph and the
      // stored value agree to the tenth.
      proc->GammaCorrect(trkGamma->value() / 10.0, channels);
      break;
    }
    case pgSharpen:
      _Sharpen(image, 0, 0, w, h, work_.SharpenAmount, work_.SharpenSize, event, sender);
      break;
  }
}

void TfPreviews::RunFFT(TKelvoraView* view) {
  // Without a spectrum there is nothing to clear or convert, and the image stays as it is.
  if (!ft_) return;
  if (zonePending_) {
    // The spectrum has to be on display before Select, because the zone is given in the
    // coordinates of that bitmap. The flag is cleared afterwards, so later runs leave the user's
    // own selection alone.
    KelvoraProc2->FTDisplayFrom(ft_.get());
    KelvoraView1->Select(pendingZone_.Left, pendingZone_.Top, pendingZone_.Right, pendingZone_.Bottom);
    zonePending_ = false;
  }
  const bool selected = KelvoraView1->GetSelected();
  const int32_t x1 = KelvoraView1->GetSelX1(), y1 = KelvoraView1->GetSelY1();
  const int32_t x2 = KelvoraView1->GetSelX2(), y2 = KelvoraView1->GetSelY2();  // corners inclusive
  if (view == Kelvora2.get()) {
    // The zone is cleared in ft_ itself, so a copy is kept and put back at the end. Each preview
    // then starts from the whole spectrum; without it, zones tried earlier would stay cleared and
    // add up.
    TKVFtImage kept;
    kept.Assign(*ft_);
    if (selected) ft_->ClearZone(x1, y1, x2, y2);
    KelvoraProc2->FTDisplayFrom(ft_.get());
    KelvoraView1->Fit();
    // The selection is set again after the display was replaced and fitted. GetSelX2 is inclusive
    // and Select's edge is not: a zone 10..19 is selected as 10 to 20. Without the + 1 the zone
    // would shrink with every run.
    if (selected) KelvoraView1->Select(x1, y1, x2 + 1, y2 + 1);
    view->GetKelvoraProc()->FTConvertFrom(ft_.get());
    ProgressBar1->setValue(0);
    ft_->Assign(kept);
    return;
  }
  // The size of the preview's spectrum must be read before BuildFT replaces it. At least 1, as it
  // becomes a divisor below.
  const int32_t before = std::max(ft_->GetN(), 1);
  // The final pass needs the spectrum of the full image, so ft_ is rebuilt here and, unlike in the
  // preview branch, not restored.
  ft_->BuildFT(view->GetKVBitmap(), CheckBox1->isChecked() ? kvitGrayscale : kvitRGB);
  const int32_t after = ft_->GetN();
  if (selected) {
    // The zone was drawn on the preview's spectrum and is carried over in proportion: from a size
    // of 256 to one of 1024 the factor is 4, and a left edge of 10 becomes 40.
    const double scale = double(after) / before;
    ft_->ClearZone(TruncInt(x1 * scale), TruncInt(y1 * scale), TruncInt(x2 * scale), TruncInt(y2 * scale));
  }
  view->GetKelvoraProc()->FTConvertFrom(ft_.get());
  ProgressBar1->setValue(0);
}

// ---- contrast, HSV, HSL, RGB: bars and edits that mirror each other ----

namespace {

// The three lists run in parallel: index i is the bar, the edit and the setting of one value. They
// must have the same length and order, because the handlers use one index for them.
struct TMirror {
  std::vector<QSlider*> bars;
  std::vector<QLineEdit*> edits;
  std::vector<int32_t*> values;
};

}  // namespace

// Makes the two handlers of a group. A moved bar goes to work_, then to the edits, then to one
// preview. A typed number is only put on the bar, whose signal runs the first handler; the bar
// thereby limits it, so typing 150 for a contrast of 20 ends as 100 in bar, edit and setting. The
// lists come as variable arguments because the preprocessor splits braces at their commas.
#define KV_MIRROR_HANDLERS(BarHandler, EditHandler, ...)                        \
  void TfPreviews::BarHandler() {                                                \
    if (!updating_) return;                                                      \
    const TMirror m{__VA_ARGS__};                                                \
    bool changed = false;                                                        \
    for (size_t i = 0; i < m.bars.size(); ++i)                                   \
      if (m.bars[i]->value() != *m.values[i]) {                                  \
        *m.values[i] = m.bars[i]->value();                                       \
        changed = true;                                                          \
      }                                                                          \
    if (!changed) return;                                                        \
    for (size_t i = 0; i < m.edits.size(); ++i)                                  \
      SetEdit(m.edits[i], std::to_string(*m.values[i]));                         \
    UpdatePreview();                                                             \
  }                                                                              \
  void TfPreviews::EditHandler() {                                               \
    if (!updating_) return;                                                      \
    const TMirror m{__VA_ARGS__};                                                \
    for (size_t i = 0; i < m.edits.size(); ++i) {                                \
      const int32_t v = IntOf(m.edits[i], 0);                                    \
      if (v != *m.values[i]) m.bars[i]->setValue(v);                             \
    }                                                                            \
  }

// The position in the three lists makes the link, not the number in a control's name: in the
// second group Edit19, TrackBar9 and the hue belong together, and Edit17 goes with TrackBar11.
KV_MIRROR_HANDLERS(TrackBar1Change, Edit1Change, {TrackBar1, TrackBar12}, {Edit1, Edit21},
                   {&work_.Contrast, &work_.Brightness})
KV_MIRROR_HANDLERS(TrackBar9Change, Edit19Change, {TrackBar9, TrackBar10, TrackBar11}, {Edit19, Edit18, Edit17},
                   {&work_.HsvHue, &work_.HsvSat, &work_.HsvVal})
KV_MIRROR_HANDLERS(TrackBar2Change, Edit4Change, {TrackBar2, TrackBar3, TrackBar5}, {Edit4, Edit2, Edit3},
                   {&work_.HslHue, &work_.HslSat, &work_.HslLum})
KV_MIRROR_HANDLERS(TrackBar6Change, Edit7Change, {TrackBar6, TrackBar7, TrackBar8}, {Edit7, Edit6, Edit5},
                   {&work_.Red, &work_.Green, &work_.Blue})
#undef KV_MIRROR_HANDLERS

void TfPreviews::HSVBox3Change() {
  {
    // The three bars move silently, then one direct call of their handler picks up the
    // differences. With live signals, up to three previews would run, the first ones with a mix of
    // old and new values.
    const QSignalBlocker b1(TrackBar9), b2(TrackBar10), b3(TrackBar11);
    // The setting is new minus base: a base hue of 40 and a new hue of 100 put the bar at 60.
    TrackBar9->setValue(HSVBox1->GetHue() - HSVBox3->GetHue());
    TrackBar10->setValue(HSVBox1->GetSat() - HSVBox3->GetSat());
    TrackBar11->setValue(HSVBox1->GetVal() - HSVBox3->GetVal());
  }
  TrackBar9Change();
}

void TfPreviews::Kelvora2MouseUp(int x, int y) {
  const int tag = ActiveTag();
  if (tag == pgHSV) {
    TBitmap* buffer = Kelvora2->GetBackBuffer();
    // A click can end outside the picture, and the back buffer may not exist. Reading the pixel
    // without these tests would go beyond its rows.
    if (!buffer || x < 0 || y < 0 || x >= buffer->GetWidth() || y >= buffer->GetHeight()) return;
    // Three bytes for a pixel, blue first, hence the reversed order in SetRGB below. The colour
    // under the mouse becomes the base colour.
    const uint8_t* p = buffer->ScanLine(y) + 3 * x;
    HSVBox3->SetRGB(p[2], p[1], p[0]);
    return;
  }
  if (tag != pgBumpMap && tag != pgLens) return;
  int32_t xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
  Kelvora1->GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
  const double zoom = Kelvora1->GetZoomX();
  // Written as a negation so that NaN is turned away as well as 0, which would divide by zero
  // below.
  if (!(zoom > 0)) return;
  // The distance from the picture's drawn edge is scaled back to full size: at a zoom of 50, a
  // click 60 pixels in stands for 120.
  const int32_t left = TruncInt(100 / zoom * (x - xDst)) + Kelvora1->GetViewX();
  const int32_t top = TruncInt(100 / zoom * (y - yDst)) + Kelvora1->GetViewY();
  // The handlers are muted while the two edits are written. work_ already holds the new position,
  // so the preview is started by hand at the end, once for both coordinates.
  updating_ = false;
  if (tag == pgBumpMap) {
    work_.BumpLeft = left;
    work_.BumpTop = top;
    SetEdit(Edit22, left);
    SetEdit(Edit23, top);
  } else {
    work_.LensLeft = left;
    work_.LensTop = top;
    SetEdit(Edit27, left);
    SetEdit(Edit28, top);
  }
  updating_ = true;
  UpdatePreview();
}

// ---- user filter ----

void TfPreviews::LoadFilt() {
  // setText fires Edit8Change, and that handler reads the divisor edit into work_ whatever cell
  // changed. Without the flag the first cell written would overwrite the new divisor by the one
  // still on screen, and the line after the loop would show the old one.
  filterReady_ = false;
  for (int i = 0; i < 9; ++i) FilterEdits[size_t(i)]->setText(QString::number(work_.UserFilter.Values[i / 3][i % 3]));
  FilterEdits[9]->setText(QString::number(work_.UserFilter.Divisor));
  filterReady_ = true;
}

void TfPreviews::Edit8Change(int tag) {
  // Tests filterReady_ and not updating_, so it is LoadFilt that mutes this handler. For a cell,
  // the tag gives row and column: tag 5 is Values[1][2].
  if (!filterReady_) return;
  work_.UserFilter.Divisor = IntOf(FilterEdits[9], 1);
  const int32_t value = IntOf(FilterEdits[size_t(tag)], 0);
  if (tag == 9)
    work_.UserFilter.Divisor = value;
  else
    work_.UserFilter.Values[tag / 3][tag % 3] = value;
  UpdatePreview();
}

void TfPreviews::ListBox1Click() {
  // The current row is -1 when the list has no selection, and that must not be used as a preset
  // number.
  if (!updating_ || ListBox1->currentRow() < 0) return;
  work_.UserFilter = KVGetFilter(ListBox1->currentRow());
  // Shows the preset in the grid without firing Edit8Change, so the preview has to be started
  // here.
  LoadFilt();
  UpdatePreview();
}

static std::string ChooseFltFile(QWidget* parent, const std::string& folder, bool save, const QString& title) {
  // Asks for a file with Qt's own dialog and returns an empty name when it is cancelled. The
  // suffix is added if the user types a name without one.
  QFileDialog dialog(parent, title, QString::fromStdString(folder), "Filter (*.flt)");
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setDefaultSuffix("flt");
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Loading needs a file that exists, while saving must also accept a new name.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toStdString();
}

void TfPreviews::Button4Click() {
  // A ChooseFilterFile set by the opener takes the place of the dialog. An empty name from either
  // one ends the handler with the filter unchanged.
  const std::string name = ChooseFilterFile ? ChooseFilterFile(false)
                                            : ChooseFltFile(this, FilterFolder, false, Text(kvmsg(KVMSG_LOADFILTER, msEnglish)));
  if (name.empty()) return;
  LoadFilterFromFile(name, work_.UserFilter);
  LoadFilt();
  UpdatePreview();
}

void TfPreviews::Button5Click() {
  const std::string name = ChooseFilterFile ? ChooseFilterFile(true)
                                            : ChooseFltFile(this, FilterFolder, true, Text(kvmsg(KVMSG_SAVEFILTER, msEnglish)));
  // Saves the filter as it is being edited, even if it was not previewed. work_ is not changed, so
  // no preview follows.
  if (!name.empty()) SaveFilterToFile(name, work_.UserFilter);
}

// ---- equalisation ----

void TfPreviews::CheckListBox1Click() {
  // The ticks choose which channels the histogram shows and which ones the grips act on from now
  // on. The settings themselves stay the same, so there is no preview.
  if (!updating_) return;
  THistogramKind kind;
  const THistogramKindItem items[4] = {hkRed, hkGreen, hkBlue, hkGray};
  for (int i = 0; i < 4; ++i)
    if (CheckListBox1->item(i)->checkState() == Qt::Checked) kind.Include(items[i]);
  HistogramBox1->SetHistogramKind(kind);
  HistogramBox1->Update();
  const int32_t plot = HistogramBox1->GetPlotLeft() - HistogramBox1->GetLeft();
  // Aligned again as in LoadPage, from the plot's present left edge, since the histogram was just
  // updated with another kind.
  RulerBox1->SetBounds(HistogramBox1->GetLeft() + plot, RulerBox1->GetTop(), HistogramBox1->GetWidth() - plot,
                       RulerBox1->GetHeight());
}

void TfPreviews::RulerChanged(TRulerBox* ruler, int grip, QLabel* low, QLabel* high, TRGB& lowColour,
                              TRGB& highColour) {
  if (!updating_) return;
  // Keeps the low grip from passing the high one: the grip that is moved pushes the other along.
  // With the grips at 50 and 120, dragging grip 0 to 140 leaves both at 140.
  if (ruler->GetGripsPos(1) < ruler->GetGripsPos(0)) {
    // Moving the other grip can call back into this function; while updating_ is false such a call
    // returns at once.
    updating_ = false;
    if (grip == 0)
      ruler->SetGripsPos(1, ruler->GetGripsPos(0));
    else
      ruler->SetGripsPos(0, ruler->GetGripsPos(1));
    updating_ = true;
  }
  const int32_t v0 = TruncInt(ruler->GetGripsPos(0));
  const int32_t v1 = TruncInt(ruler->GetGripsPos(1));
  low->setText(QString::number(v0));
  high->setText(QString::number(v1));
  auto checked = [this](int i) { return CheckListBox1->item(i)->checkState() == Qt::Checked; };
  // A grip position may lie outside a byte, and a plain cast would wrap: 256 would become 0. The
  // labels show the position without this limit.
  const uint8_t b0 = uint8_t(std::clamp(v0, 0, 255)), b1 = uint8_t(std::clamp(v1, 0, 255));
  // The gray tick counts as red, green and blue together. With no row ticked the colours stay as
  // they are, though the labels still follow the grips.
  if (checked(0) || checked(3)) lowColour.r = b0, highColour.r = b1;
  if (checked(1) || checked(3)) lowColour.g = b0, highColour.g = b1;
  if (checked(2) || checked(3)) lowColour.b = b0, highColour.b = b1;
  UpdatePreview();
}

void TfPreviews::RulerBox1RulerPosChange(int grip) {
  RulerChanged(RulerBox1.get(), grip, Label16, Label17, work_.ThresholdDown, work_.ThresholdUp);
}

void TfPreviews::RulerBox2RulerPosChange(int grip) {
  RulerChanged(RulerBox2.get(), grip, Label20, Label21, work_.EqDown, work_.EqUp);
}

// ---- bump map, lens, wave, morph ----

void TfPreviews::Edit22Change() {
  if (!updating_) return;
  // The two arrays run in parallel. An empty edit counts as 0, and text that changes without
  // changing the number, such as "05" for 5, starts no preview.
  int32_t* values[5] = {&work_.BumpLeft, &work_.BumpTop, &work_.BumpWidth, &work_.BumpHeight, &work_.BumpSrc};
  TKVNumberEdit* edits[5] = {Edit22, Edit23, Edit24, Edit25, Edit26};
  bool changed = false;
  for (int i = 0; i < 5; ++i) {
    const int32_t v = IntOf(edits[i], 0);
    if (v != *values[i]) *values[i] = v, changed = true;
  }
  if (changed) UpdatePreview();
}

void TfPreviews::HSVBox2Change() {
  if (!updating_) return;
  work_.BumpColour = TRGB{HSVBox2->GetBlue(), HSVBox2->GetGreen(), HSVBox2->GetRed()};
  UpdatePreview();
}

void TfPreviews::Edit27Change() {
  if (!updating_) return;
  int32_t* values[4] = {&work_.LensLeft, &work_.LensTop, &work_.LensWidth, &work_.LensHeight};
  TKVNumberEdit* edits[4] = {Edit27, Edit28, Edit29, Edit30};
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    const int32_t v = IntOf(edits[i], 0);
    if (v != *values[i]) *values[i] = v, changed = true;
  }
  // The inverse of the conversion in LoadPage: 7 gives 7 / 10 + 1 = 1.7. A loaded refraction of
  // 1.75 shows as 7 as well, so the first change to one of the lens edits turns it into 1.7.
  const double refraction = IntOf(Edit31, 0) / 10.0 + 1;
  if (refraction != work_.LensRef) work_.LensRef = refraction, changed = true;
  if (changed) UpdatePreview();
}

void TfPreviews::Edit32Change() {
  if (!updating_) return;
  int32_t* values[3] = {&work_.WaveAmplitude, &work_.WaveLength, &work_.WavePhase};
  TKVNumberEdit* edits[3] = {Edit32, Edit33, Edit34};
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const int32_t v = IntOf(edits[i], 0);
    if (v != *values[i]) *values[i] = v, changed = true;
  }
  if (CheckBox2->isChecked() != work_.WaveReflect) work_.WaveReflect = CheckBox2->isChecked(), changed = true;
  if (changed) UpdatePreview();
}

void TfPreviews::Edit35Change() {
  if (!updating_) return;
  const int32_t filter = ListBox2->currentRow();
  const int32_t size = IntOf(Edit35, 1);
  // The list and the edit share this handler, so both are compared. Nothing runs when neither
  // differs from work_.
  if (filter == work_.MorphFilter && size == work_.MorphWinSize) return;
  work_.MorphFilter = filter;
  work_.MorphWinSize = size;
  UpdatePreview();
}

// ---- rotate ----

void TfPreviews::TrackBarRotateChange() {
  if (!updating_) return;
  const double angle = TrackBarRotate->value() / 100.0;
  // Stops here when the bar already agrees with work_, so that the same angle is not processed
  // twice.
  if (angle == work_.RotateAngle) return;
  work_.RotateAngle = angle;
  SetEdit(EditRotate, FloatToStr(angle));
  UpdatePreview();
}

void TfPreviews::EditRotateChange() {
  if (!updating_) return;
  // Limits what was typed to half a turn either way: 270 gives 180, a number too large for a
  // double also ends at the limit of its sign, and unreadable text counts as 0.
  const double angle = Within(ParseAngle(Std(EditRotate->text())), -180, 180, 0);
  if (angle == work_.RotateAngle) return;
  work_.RotateAngle = angle;
  SetBar(TrackBarRotate, TruncInt(angle * 100));
  TrackBarRotateChange();
}

// ---- FFT ----

void TfPreviews::ClearClick() {
  // Runs the preview directly instead of through UpdatePreview, so it works without Lock Preview
  // as well. The clearing itself happens in RunFFT, which clears the selected zone.
  if (updating_) RePreview();
}

void TfPreviews::Button7Click() {
  // The zone must go before CopyOrg, or a following run of RunFFT would clear it again.
  KelvoraView1->DeSelect();
  CopyOrg();
}

// ---- gamma ----

void TfPreviews::trkGammaChange() {
  // Does not test updating_, because LoadPage calls it to bring the edit and the graph in line
  // with the bar. The bar's minimum of 1 keeps gamma at 0.1 or more, so the graph's 1 / gamma is a
  // finite number.
  const double gamma = trkGamma->value() / 10.0;
  work_.Gamma = gamma;
  SetEdit(edtGamma, FloatToStr(gamma));
  DrawGammaGraph(gamma);
  UpdatePreview();
}

void TfPreviews::DrawGammaGraph(double gamma) {
  // At least one pixel both ways: a view without size would otherwise give an empty bitmap and a
  // clamp with its upper limit below its lower one.
  const int32_t width = std::max(KelvoraView2->GetWidth(), 1), height = std::max(KelvoraView2->GetHeight(), 1);
  TBitmap graph;
  graph.SetPixelFormat(pf24bit);
  graph.SetSize(width, height);
  TCanvas& canvas = graph.Canvas();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = 0xC0C0C0;
  canvas.FillRect(TRect{0, 0, width, height});
  canvas.Pen.Color = clBlack;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  std::vector<TPoint> points{TPoint{0, height}};
  for (int i = 0; i <= 255; ++i) {
    const int32_t x = std::clamp(TruncInt(i / 255.0 * width), 0, width - 1);
    // The output level for input i. With gamma 2, i = 64 gives the square root of 64 / 255, about
    // 0.501, times 255 and rounded: 128, so the curve bends upwards for a gamma above 1.
    const int32_t level = blimit(int32_t(std::nearbyint(double(KVPower(i / 255.0, 1 / gamma)) * 255)));
    // Rows count downwards, so the level is turned round: in a graph 160 high, level 255 is row 0
    // and level 128 is row 79. The limit keeps level 0 on the last row instead of just below it.
    const int32_t y = std::clamp(TruncInt((255 - level) / 255.0 * height), 0, height - 1);
    points.push_back(TPoint{x, y});
  }
  canvas.Polyline(points);
  KelvoraView2->GetKVBitmap()->CopyFromTBitmap(&graph);
  KelvoraView2->Update();
}

// ---- sharpen ----

void TfPreviews::TrackBar4Change() {
  if (!updating_) return;
  // Serves the bar as well as the window size edit, so it compares both. A window size that cannot
  // be read counts as 2.
  const int32_t size = IntOf(Edit37, 2);
  if (TrackBar4->value() == work_.SharpenAmount && size == work_.SharpenSize) return;
  work_.SharpenAmount = TrackBar4->value();
  // Written back so that the edit shows the bar's value, also when this is called from
  // Edit36Change with a number that the bar has limited.
  SetEdit(Edit36, std::to_string(work_.SharpenAmount));
  work_.SharpenSize = size;
  UpdatePreview();
}

void TfPreviews::Edit36Change() {
  if (!updating_) return;
  const int32_t value = IntOf(Edit36, 1);
  if (value == work_.SharpenAmount) return;
  // The bar limits the number to 1..50 and stays silent; the direct call below then takes the
  // amount from the bar. Typing 80 for an amount of 10 leaves 50 in the bar, the setting and the
  // edit.
  SetBar(TrackBar4, value);
  TrackBar4Change();
}

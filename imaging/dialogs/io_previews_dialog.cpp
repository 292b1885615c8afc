// The parameters dialog's form: its controls, pages, captions and change handlers.
#include "imaging/dialogs/io_previews_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <cmath>

#include "imaging/dialogs/number_edit.h"
#include "imaging/dialogs/print_form_controller.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "platform/str_to_int_def.h"
#include "platform/system_metrics.h"

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toStdString(); }
// Text that is not an integer, such as a box emptied while typing, gives the fallback instead of
// an error.
int32_t IntOf(const QLineEdit* edit, int32_t fallback) { return StrToIntDef(Std(edit->text()), fallback); }
int32_t IntOf(const TKVNumberEdit* edit, int32_t fallback) { return StrToIntDef(Std(edit->text()), fallback); }

QComboBox* MakeCombo(QWidget* parent, const char* name, const std::vector<std::string>& items, int x, int y,
                     int width = 120) {
  auto* box = new QComboBox(parent);
  // The object names are more than labels: FormActivate looks some widgets up by name with
  // findChild.
  box->setObjectName(name);
  for (const std::string& item : items) box->addItem(Text(item));
  box->setGeometry(x, y, width, 22);
  return box;
}

// Keeps the order of the table, so a combo index is also an index into the list of choices it was
// built from.
std::vector<std::string> ChoiceTexts(const std::vector<TIOColourChoice>& list) {
  std::vector<std::string> texts;
  for (const TIOColourChoice& c : list) texts.push_back(c.text);
  return texts;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int width = 60) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(x, y, width, 22);
  return edit;
}

// An integer edit with its arrows, kept within minimum .. maximum.
TKVNumberEdit* MakeNumberEdit(QWidget* parent, const char* name, int x, int y, int width, int32_t minimum,
                              int32_t maximum) {
  auto* edit = new TKVNumberEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(x, y, width, 22);
  edit->SetRange(minimum, maximum);
  return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, int x, int y, int width = 150) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(name);
  box->setGeometry(x, y, width, 20);
  return box;
}

QSlider* MakeTrackBar(QWidget* parent, const char* name, int maximum, int ticks, int x, int y, int width) {
  // The bar clamps whatever is set on it to 0..maximum. The handlers that take free text have to
  // allow for a bar that stops short of the typed number.
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setObjectName(name);
  bar->setRange(0, maximum);
  bar->setTickInterval(ticks);
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setGeometry(x, y, width, 26);
  return bar;
}

TKVColourPanel* MakePanel(QWidget* parent, const char* name, int x, int y) {
  auto* panel = new TKVColourPanel(parent);
  panel->setObjectName(name);
  panel->setGeometry(x, y, 40, 20);
  return panel;
}

// An index past the end clears the selection instead of picking a wrong entry. Setting the index
// from code does not emit activated, so none of the combo handlers runs because of this call.
void SetItem(QComboBox* box, int32_t item) { box->setCurrentIndex(item < box->count() ? item : -1); }

// Numbers of colours, one entry per bit depth: index i stands for i + 1 bits, so "16" at index 3
// means 4 bits. The GIF handlers and ApplyParameters rely on this offset.
const std::vector<std::string> kBitsItems{"B/W", "4", "8", "16", "32", "64", "128", "256"};

}  // namespace

// ---- form ----

TfIOPreviews::TfIOPreviews(QWidget* parent) : QDialog(parent) {
  // The pages are only created here. They enter the tab control in FormActivate, once the page
  // set, the variant and the parameters are known.
  setObjectName("fIOPreviews");
  setWindowTitle("Parameters preview");
  BuildForm();
  BuildPages();
  // Preview fonts, chessboards and track bars as the form starts.
  Button4->setEnabled(false);
}

// Fixes the order in which the views go, the result before the source. Both are gone before the
// base class deletes the child widgets, among them the hosts the views are parented to.
TfIOPreviews::~TfIOPreviews() {
  Kelvora2.reset();
  Kelvora1.reset();
}

// Shows the English text at once and registers the label with style 1, so that SetLanguage can
// replace the text and put the colon back.
QLabel* TfIOPreviews::AddLabel(QWidget* parent, TMsgLanguageWords word, int x, int y, int width) {
  auto* label = new QLabel(parent);
  label->setGeometry(x, y, width, 16);
  label->setText(Text(kvmsg(word, msEnglish) + ":"));
  captions_.push_back({label, word, 1});
  return label;
}

// The title stays empty here; the caller registers the group in captions_ with style 2 and
// SetLanguage fills it in. The groups share one object name, so a group that must be found later
// needs a name of its own.
QGroupBox* TfIOPreviews::AddGroup(QWidget* parent, int x, int y, int w, int h) {
  auto* group = new QGroupBox(parent);
  group->setObjectName("GroupBoxAdvanced");
  group->setGeometry(x, y, w, h);
  return group;
}

void TfIOPreviews::AddSizeLabels(QWidget* page, int x, int y) {
  QLabel* original = AddLabel(page, KVMSG_ORIGINALSIZE, x, y, 136);
  original->setObjectName("OriginalSizeLabel");
  auto* originalValue = new QLabel("---", page);
  originalValue->setObjectName("OriginalSize");
  originalValue->setGeometry(x, y + 16, 136, 16);
  QLabel* compressed = AddLabel(page, KVMSG_COMPRESSEDSIZE, x, y + 32, 136);
  compressed->setObjectName("CompressedSizeLabel");
  auto* compressedValue = new QLabel("---", page);
  compressedValue->setObjectName("CompressedSize");
  compressedValue->setGeometry(x, y + 48, 136, 16);
  // ApplyParameters and FormActivate index these two lists by page number. Each page therefore
  // needs exactly one AddSizeLabels call, made in the order of the page enum.
  OriginalSizes.push_back(originalValue);
  CompressedSizes.push_back(compressedValue);
}

void TfIOPreviews::BuildForm() {
  resize(527, 425);
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setGeometry(0, 0, 420, 178);
  Label1 = AddLabel(Panel2, KVMSG_SOURCE, 8, 2);
  Label1->setObjectName("Label1");
  Label2 = AddLabel(Panel2, KVMSG_RESULT, 210, 2);
  Label2->setObjectName("Label2");
  host1_ = new TKVPreviewHost(Panel2);
  host1_->setGeometry(8, 20, 191, 135);
  host2_ = new TKVPreviewHost(Panel2);
  host2_->setGeometry(210, 20, 191, 135);
  // The views are owned by the form's smart pointers, not by Qt; the hosts only give them a window
  // to live in and fill.
  Kelvora1 = std::make_unique<TKelvoraView>();
  Kelvora1->SetParentWindow(host1_);
  Kelvora1->SetAlign(alClient);
  Kelvora2 = std::make_unique<TKelvoraView>();
  Kelvora2->SetParentWindow(host2_);
  Kelvora2->SetAlign(alClient);
  // A change of view in the source is passed on to the result view; no handler is set for the
  // other direction.
  Kelvora1->OnViewChange = [this](void*, int32_t) { SyncResultView(); };
  if (QWidget* w = Kelvora1->AllocatedHandle()) w->setObjectName("Kelvora1");
  if (QWidget* w = Kelvora2->AllocatedHandle()) w->setObjectName("Kelvora2");
  ProgressBar1 = new QProgressBar(Panel2);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(8, 160, 393, 14);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setGeometry(8, 178, 417, 217);

  // Creates a button without text and registers it with style 0. The text arrives with the
  // SetLanguage call below, which must therefore come after the last button.
  auto button = [this](const char* name, TMsgLanguageWords word, int y) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    b->setGeometry(436, y, 83, 25);
    captions_.push_back({b, word, 0});
    return b;
  };
  Button1 = button("Button1", KVMSG_OK, 8);
  Button1->setDefault(true);
  Button2 = button("Button2", KVMSG_CANCEL, 40);
  Button3 = button("Button3", KVMSG_PREVIEW, 72);
  Button4 = button("Button4", KVMSG_APPLY, 104);
  chkLockPreview = MakeCheck(this, "chkLockPreview", 8, 402, 200);
  chkLockPreview->setToolTip("Automatically updates your preview with the changes you have selected");
  captions_.push_back({chkLockPreview, KVMSG_LOCKPREVIEW, 0});
  SetLanguage(msEnglish);
  // SetLanguage has just put the translated caption in the title bar; this sets the starting title
  // again.
  setWindowTitle("Parameters preview");

  // The parameters are written before the dialog closes, so they are up to date when the caller
  // gets control back.
  connect(Button1, &QPushButton::clicked, this, [this] {
    Button1Click();
    done(Accepted);
  });
  // Closes without Button1Click, so values still waiting in working_ are not copied to the
  // parameters.
  connect(Button2, &QPushButton::clicked, this, [this] { done(Rejected); });
  connect(Button3, &QPushButton::clicked, this, [this] { applyAct(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  // With the lock on, changes refresh the preview by themselves and the preview button is
  // disabled. The clicked signal is not emitted by setChecked, so FormActivate has to set the
  // button's state itself.
  connect(chkLockPreview, &QCheckBox::clicked, this, [this] {
    if (chkLockPreview->isChecked()) applyAct();
    Button3->setEnabled(!chkLockPreview->isChecked());
  });
  // Before activation the tabs are not set up yet, so a tab change must not load parameters.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (formActivated_) PageControl1Change();
  });
}

QWidget* TfIOPreviews::AddPage(TIOPreviewsPage page, const char* name) {
  auto* sheet = new QWidget(this);  // owned by the form until a tab takes it
  sheet->hide();
  sheet->setObjectName(name);
  // ActivePage reads this property back. A tab's position says nothing about its page, since
  // FormActivate adds only the pages that are wanted.
  sheet->setProperty("ioPage", int(page));
  // TabSheets is indexed by page number, so the AddPage calls in BuildPages must keep the order of
  // the page enum.
  TabSheets.push_back(sheet);
  return sheet;
}

// Builds one sheet per page, each with its size labels, and connects the change handlers at the
// end. By then all the controls exist, which matters because one handler reads several controls of
// its page.
void TfIOPreviews::BuildPages() {
  // JPEG, full.
  QWidget* p = AddPage(pgJPEG1, "TabSheetJPEG1");
  AddLabel(p, KVMSG_QUALITY, 8, 8);
  // The edit and the track bar show the same quality; the handlers copy a change of one to the
  // other.
  Edit22 = MakeEdit(p, "Edit22", 8, 26, 40);
  TrackBar13 = MakeTrackBar(p, "TrackBar13", 100, 5, 52, 24, 140);
  AddSizeLabels(p, 8, 64);
  QGroupBox* g = AddGroup(p, 200, 2, 205, 184);
  captions_.push_back({g, KVMSG_ADVANCED, 2});
  AddLabel(g, KVMSG_DCTMETHOD, 8, 16, 190);
  // The index is cast straight to TIOJPEGDctMethod, so the items must keep the order of that enum.
  ComboBox1 = MakeCombo(g, "ComboBox1", {"ISLOW", "IFAST", "FLOAT"}, 8, 32, 95);
  AddLabel(g, KVMSG_SMOOTHINGFACTOR, 8, 58, 190);
  Edit23 = MakeNumberEdit(g, "Edit23", 8, 74, 56, 0, 100);
  AddLabel(g, KVMSG_PHOTOMETRIC, 8, 100, 190);
  // As above, the index becomes a TIOJPEGColorspace by a cast; a new item has to go where the enum
  // has its value.
  ComboBox13 = MakeCombo(g, "ComboBox13", {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"}, 8, 116, 95);
  CheckBox2 = MakeCheck(g, "CheckBox2", 8, 142, 190);
  captions_.push_back({CheckBox2, KVMSG_OPTIMALHUFFMAN, 0});
  CheckBox3 = MakeCheck(g, "CheckBox3", 8, 162, 190);
  captions_.push_back({CheckBox3, KVMSG_PROGRESSIVE, 0});

  // JPEG, simplified.
  p = AddPage(pgJPEG2, "TabSheetJPEG2");
  AddLabel(p, KVMSG_QUALITY, 8, 8);
  Edit16 = MakeEdit(p, "Edit16", 8, 26, 40);
  TrackBar2 = MakeTrackBar(p, "TrackBar2", 100, 5, 52, 24, 200);
  AddSizeLabels(p, 264, 8);

  // TIFF, full.
  p = AddPage(pgTIFF1, "TabSheetTIFF1");
  AddLabel(p, KVMSG_COMPRESSION, 8, 4, 104);
  // Stays empty until FillTIFFCompressionLists, because the items depend on whether LZW is
  // installed.
  ComboBox2 = MakeCombo(p, "ComboBox2", {}, 8, 20, 104);
  AddLabel(p, KVMSG_IMAGEINDEX, 116, 4, 88);
  Edit1 = MakeNumberEdit(p, "Edit1", 116, 20, 60, 0, 1000);
  AddLabel(p, KVMSG_PHOTOMETRIC, 8, 46, 104);
  ComboBox3 = MakeCombo(p, "ComboBox3",
                        {"WHITEISZERO/Gray", "BLACKISZERO/Gray", "RGB", "RGBPALETTE", "TRANSPMASK", "CMYK", "YCBCR",
                         "CIELAB"},
                        8, 62, 104);
  AddLabel(p, KVMSG_COLORS, 116, 46, 88);
  ComboBox4 = MakeCombo(p, "ComboBox4", ChoiceTexts(kTIFFColours), 116, 62, 70);
  AddSizeLabels(p, 8, 96);
  g = AddGroup(p, 206, 2, 199, 184);
  captions_.push_back({g, KVMSG_SCANNDEDDOCUMENTINFO, 2});
  AddLabel(g, KVMSG_NAME, 6, 18, 80);
  Edit4 = MakeEdit(g, "Edit4", 90, 16, 100);
  AddLabel(g, KVMSG_DESCRIPTION, 6, 44, 80);
  Edit5 = MakeEdit(g, "Edit5", 90, 42, 100);
  AddLabel(g, KVMSG_PAGENAME, 6, 70, 80);
  Edit6 = MakeEdit(g, "Edit6", 90, 68, 100);
  AddLabel(g, KVMSG_PAGENUMBER, 6, 96, 80);
  Edit7 = MakeEdit(g, "Edit7", 90, 94, 34);
  // Made by hand because AddLabel would put a colon after the word between the page number and the
  // page count.
  Label16 = new QLabel(g);
  Label16->setObjectName("Label16");
  Label16->setGeometry(128, 97, 24, 16);
  captions_.push_back({Label16, KVMSG_OF, 0});
  Edit8 = MakeEdit(g, "Edit8", 156, 94, 34);
  AddLabel(g, KVMSG_HORIZPOSITIONINCH, 6, 122, 130);
  Edit2 = MakeEdit(g, "Edit2", 140, 120, 50);
  AddLabel(g, KVMSG_VERTPOSITIONINCH, 6, 148, 130);
  Edit3 = MakeEdit(g, "Edit3", 140, 146, 50);

  // TIFF, simplified.
  p = AddPage(pgTIFF2, "TabSheetTIFF2");
  AddLabel(p, KVMSG_COMPRESSION, 8, 4);
  ComboBox16 = MakeCombo(p, "ComboBox16", {}, 8, 20);
  AddLabel(p, KVMSG_COLORS, 136, 4);
  ComboBox17 = MakeCombo(p, "ComboBox17", ChoiceTexts(kTIFFColoursSimple), 136, 20, 90);
  AddSizeLabels(p, 264, 4);

  // GIF, full.
  p = AddPage(pgGIF1, "TabSheetGIF1");
  AddLabel(p, KVMSG_IMAGEINDEX, 8, 4, 94);
  Edit9 = MakeNumberEdit(p, "Edit9", 8, 20, 60, 0, 1000);
  AddLabel(p, KVMSG_COLORS, 106, 4, 94);
  ComboBox5 = MakeCombo(p, "ComboBox5", kBitsItems, 106, 20, 64);
  CheckBox4 = MakeCheck(p, "CheckBox4", 8, 48, 180);
  captions_.push_back({CheckBox4, KVMSG_TRANSPARENT, 0});
  // Kept in a member because it is enabled and disabled together with Panel3, following CheckBox4.
  Label34 = AddLabel(p, KVMSG_TRANSPARENTCOLOR, 8, 70, 130);
  Label34->setObjectName("Label34");
  Panel3 = MakePanel(p, "Panel3", 140, 68);
  CheckBox5 = MakeCheck(p, "CheckBox5", 8, 92, 180);
  captions_.push_back({CheckBox5, KVMSG_INTERLACED, 1});
  AddLabel(p, KVMSG_BACKGROUND, 8, 116, 130);
  Panel4 = MakePanel(p, "Panel4", 140, 114);
  AddSizeLabels(p, 214, 122);
  g = AddGroup(p, 206, 2, 199, 120);
  captions_.push_back({g, KVMSG_ADVANCED, 2});
  AddLabel(g, KVMSG_HORIZPOSITION, 6, 20, 104);
  Edit10 = MakeEdit(g, "Edit10", 112, 18, 60);
  AddLabel(g, KVMSG_VERTPOSITION, 6, 48, 104);
  Edit11 = MakeEdit(g, "Edit11", 112, 46, 60);
  AddLabel(g, KVMSG_DELAYTIME, 6, 76, 104);
  Edit12 = MakeEdit(g, "Edit12", 112, 74, 36);
  // Not in captions_, so the unit stays the same in every language. A delay of 10 means a tenth of
  // a second.
  auto* unit = new QLabel("1/100 s", g);
  unit->setGeometry(152, 77, 44, 16);

  // GIF, simplified.
  p = AddPage(pgGIF2, "TabSheetGIF2");
  AddLabel(p, KVMSG_COLORS, 8, 4);
  ComboBox18 = MakeCombo(p, "ComboBox18", kBitsItems, 8, 20, 90);
  AddSizeLabels(p, 264, 4);

  // BMP.
  p = AddPage(pgBMP1, "TabSheetBMP1");
  AddLabel(p, KVMSG_COMPRESSION, 8, 4);
  ComboBox6 = MakeCombo(p, "ComboBox6", {"UNCOMPRESSED", "RLE"}, 8, 20);
  AddLabel(p, KVMSG_COLORS, 136, 4);
  ComboBox7 = MakeCombo(p, "ComboBox7", ChoiceTexts(kBMPColours), 136, 20, 100);
  AddSizeLabels(p, 264, 4);

  // PCX.
  p = AddPage(pgPCX1, "TabSheetPCX1");
  AddLabel(p, KVMSG_COMPRESSION, 8, 4);
  ComboBox8 = MakeCombo(p, "ComboBox8", {"UNCOMPRESSED", "RLE"}, 8, 20);
  AddLabel(p, KVMSG_COLORS, 136, 4);
  ComboBox9 = MakeCombo(p, "ComboBox9", ChoiceTexts(kPCXColours), 136, 20, 100);
  AddSizeLabels(p, 264, 4);

  // PNG.
  p = AddPage(pgPNG1, "TabSheetPNG1");
  AddLabel(p, KVMSG_COLORS, 8, 4, 96);
  ComboBox10 = MakeCombo(p, "ComboBox10", ChoiceTexts(kPNGColours), 8, 20, 90);
  // Named, as FormActivate hides this label by name in the simplified variant.
  QLabel* background = AddLabel(p, KVMSG_BACKGROUND, 8, 50, 96);
  background->setObjectName("PNGBackgroundLabel");
  Panel1 = MakePanel(p, "Panel1", 8, 66);
  AddSizeLabels(p, 264, 4);
  g = AddGroup(p, 110, 2, 150, 120);
  // Replaces the shared group name, so that FormActivate can find this group. Both places must use
  // the same string, because the lookup result is used without a null check.
  g->setObjectName("PNGAdvanced");
  captions_.push_back({g, KVMSG_ADVANCED, 2});
  AddLabel(g, KVMSG_FILTER, 6, 18, 130);
  // The index is cast to TIOPNGFilter, so the order of the items matters.
  ComboBox11 = MakeCombo(g, "ComboBox11", {"None", "Sub", "Paeth"}, 6, 34, 80);
  AddLabel(g, KVMSG_COMPRESSION, 6, 60, 130);
  // The index is the compression level itself: "None" is 0, "6" is 6 and "Max" is 9.
  ComboBox12 = MakeCombo(g, "ComboBox12", {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"}, 6, 76, 80);
  CheckBox6 = MakeCheck(g, "CheckBox6", 6, 100, 140);
  captions_.push_back({CheckBox6, KVMSG_INTERLACED, 0});

  // TGA.
  p = AddPage(pgTGA1, "TabSheetTGA1");
  AddLabel(p, KVMSG_COLORS, 8, 4);
  // Uses the PNG colour table, so tgaColours is an index into kPNGColours; a change to that table
  // changes both pages.
  ComboBox14 = MakeCombo(p, "ComboBox14", ChoiceTexts(kPNGColours), 8, 20, 90);
  CheckBox1 = MakeCheck(p, "CheckBox1", 8, 42, 128);
  CheckBox1->resize(128, 18);
  captions_.push_back({CheckBox1, KVMSG_COMPRESSION, 1});
  QLabel* tgaBackground = AddLabel(p, KVMSG_BACKGROUND, 8, 74);
  tgaBackground->setObjectName("TGABackgroundLabel");
  Panel5 = MakePanel(p, "Panel5", 8, 90);
  QLabel* nameLabel = AddLabel(p, KVMSG_NAME, 140, 4, 118);
  nameLabel->setObjectName("TGANameLabel");
  Edit13 = MakeEdit(p, "Edit13", 140, 20, 118);
  QLabel* descriptionLabel = AddLabel(p, KVMSG_DESCRIPTION, 140, 48, 118);
  descriptionLabel->setObjectName("TGADescriptionLabel");
  Edit14 = MakeEdit(p, "Edit14", 140, 64, 118);
  AddSizeLabels(p, 264, 4);

  // JPEG 2000.
  p = AddPage(pgJ20001, "TabSheetJ20001");
  AddLabel(p, KVMSG_RATE, 8, 4);
  Edit15 = MakeEdit(p, "Edit15", 8, 20, 44);
  // The bar holds the rate in thousandths: 75 stands for 0.075 and 1000 for 1.0.
  TrackBar1 = MakeTrackBar(p, "TrackBar1", 1000, 20, 56, 20, 200);
  QLabel* photometric = AddLabel(p, KVMSG_PHOTOMETRIC, 8, 50);
  photometric->setObjectName("J2000PhotometricLabel");
  ComboBox15 = MakeCombo(p, "ComboBox15", {"GrayScale", "RGB", "YCbCr"}, 8, 66, 100);
  AddSizeLabels(p, 264, 4);

  // Change handlers.
  for (QComboBox* box : {ComboBox13, ComboBox1})
    connect(box, &QComboBox::activated, this, [this] { TrackBar13Change(); });
  for (QCheckBox* box : {CheckBox2, CheckBox3})
    connect(box, &QCheckBox::clicked, this, [this] { TrackBar13Change(); });
  // Unlike activated and clicked, valueChanged and textChanged are emitted for changes made by
  // code as well. That is why the handlers test controlsReady_ and block the partner control's
  // signals while they set it.
  connect(TrackBar13, &QSlider::valueChanged, this, [this] { TrackBar13Change(); });
  // A number edit is connected through its inner line edit, which is the one that emits
  // textChanged.
  for (QLineEdit* edit : {Edit22, Edit23->Editor()})
    connect(edit, &QLineEdit::textChanged, this, [this] { Edit22Change(); });
  connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });
  connect(Edit16, &QLineEdit::textChanged, this, [this] { Edit16Change(); });
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  connect(ComboBox15, &QComboBox::activated, this, [this] { TrackBar1Change(); });
  connect(Edit15, &QLineEdit::textChanged, this, [this] { Edit15Change(); });
  // The box itself is passed on, because the handler treats a change of photometric, of colours
  // and of anything else differently.
  for (QComboBox* box : {ComboBox2, ComboBox3, ComboBox4})
    connect(box, &QComboBox::activated, this, [this, box] { ComboBox2Click(box); });
  for (QLineEdit* edit : {Edit1->Editor(), Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { ComboBox2Click(edit); });
  for (QComboBox* box : {ComboBox16, ComboBox17})
    connect(box, &QComboBox::activated, this, [this, box] { ComboBox16Change(box); });
  connect(ComboBox5, &QComboBox::activated, this, [this] { ComboBox5Click(); });
  for (QCheckBox* box : {CheckBox4, CheckBox5})
    connect(box, &QCheckBox::clicked, this, [this] { ComboBox5Click(); });
  for (QLineEdit* edit : {Edit9->Editor(), Edit10, Edit11, Edit12})
    connect(edit, &QLineEdit::textChanged, this, [this] { ComboBox5Click(); });
  connect(ComboBox18, &QComboBox::activated, this, [this] { ComboBox18Change(); });
  for (QComboBox* box : {ComboBox6, ComboBox7})
    connect(box, &QComboBox::activated, this, [this] { ComboBox6Change(); });
  for (QComboBox* box : {ComboBox8, ComboBox9})
    connect(box, &QComboBox::activated, this, [this] { ComboBox8Change(); });
  for (QComboBox* box : {ComboBox10, ComboBox11, ComboBox12})
    connect(box, &QComboBox::activated, this, [this] { ComboBox10Change(); });
  connect(CheckBox6, &QCheckBox::clicked, this, [this] { ComboBox10Change(); });
  connect(ComboBox14, &QComboBox::activated, this, [this] { ComboBox14Click(); });
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { ComboBox14Click(); });
  for (QLineEdit* edit : {Edit13, Edit14})
    connect(edit, &QLineEdit::textChanged, this, [this] { ComboBox14Click(); });
  // The panel is captured by value in the loop, so the one shared handler knows which colour was
  // clicked.
  for (TKVColourPanel* panel : {Panel1, Panel3, Panel4, Panel5}) panel->OnClick = [this, panel] { PanelClick(panel); };
}

// Has to be called before the form is first shown: FormActivate reads pages_ once to build the
// tabs. Without parameters the file type passed on is 0.
bool TfIOPreviews::SetPreviewParams(const TPreviewParams& pages) {
  pages_ = pages;
  return IOPreviewsResolvePages(pages_, params_ ? params_->FileType : 0);
}

// Rewrites the registered captions by style: 0 is the plain text, 1 adds a colon, 2 puts a space
// on both sides for group titles. Only widgets already in captions_ are reached, so a call made
// before a page is built does nothing for that page. Check boxes and push buttons are both handled
// as QAbstractButton.
void TfIOPreviews::SetLanguage(TMsgLanguage language) {
  for (const Caption& c : captions_) {
    std::string text = kvmsg(c.word, language);
    if (c.style == 1) text += ":";
    if (c.style == 2) text = " " + text + " ";
    if (auto* label = qobject_cast<QLabel*>(c.widget)) label->setText(Text(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) button->setText(Text(text));
    else if (auto* group = qobject_cast<QGroupBox*>(c.widget)) group->setTitle(Text(text));
  }
  setWindowTitle(Text(kvmsg(KVMSG_PARAMETERSPREVIEW, language)));
  // The ampersand makes the first letter the keyboard shortcut.
  paletteCancelCaption_ = Text("&" + kvmsg(KVMSG_CANCEL, language));
}

// Gives pgNone while the tab control is empty, so callers must be ready for a page without
// controls.
TIOPreviewsPage TfIOPreviews::ActivePage() const {
  QWidget* current = PageControl1->currentWidget();
  return current ? static_cast<TIOPreviewsPage>(current->property("ioPage").toInt()) : pgNone;
}

// The flag is tested again inside the queued call, since the window may be shown twice before the
// first call has run. FormActivate thus runs once per form.
void TfIOPreviews::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // From the dialog's own event loop, so that a close during activation ends it.
  if (!formActivated_) QMetaObject::invokeMethod(this, [this] { if (!formActivated_) FormActivate(); }, Qt::QueuedConnection);
}

void TfIOPreviews::FillTIFFCompressionLists() {
  // Remembered because the translation between a combo index and a compression depends on it. It
  // must match the lists as they were filled, or the indexes would point at other items.
  withLZW_ = IOPreviewsTIFFLZWInstalled();
  for (QComboBox* box : {ComboBox2, ComboBox16}) {
    box->clear();
    for (const std::string& item : IOPreviewsTIFFCompressionItems(withLZW_)) box->addItem(Text(item));
  }
}

// Runs once, on the first show. It builds the tabs, adapts the layout to the simplified variant,
// fills the controls from the parameters and starts the first preview. The steps depend on each
// other: the lists must be filled before values are selected in them, and a page must be current
// before ApplyParameters can fill it.
void TfIOPreviews::FormActivate() {
  formActivated_ = true;
  controlsReady_ = true;
  chkLockPreview->setChecked(defaultLock_);
  Button3->setEnabled(!defaultLock_);
  PageControl1->hide();
  const int32_t fileType = params_ ? params_->FileType : 0;
  const TIOPreviewsPage active = IOPreviewsActivePage(pages_, simplified_, fileType);
  // Stays in force to the end of the function, so adding and selecting tabs does not call
  // PageControl1Change. That is done once by hand below. Removing a tab does not delete its sheet,
  // which TabSheets still refers to.
  const QSignalBlocker block(PageControl1);
  while (PageControl1->count() > 0) PageControl1->removeTab(0);
  // Matched by position with the variant's page list, so the captions must keep that list's order,
  // and it may not be longer than this array.
  static const char* const kCaptions[] = {"JPEG", "TIFF", "GIF", "BMP", "PCX", "PNG", "TGA", "JPEG2000"};
  const auto& variant = IOPreviewsVariantPages(simplified_);
  for (size_t i = 0; i < variant.size(); ++i) {
    QWidget* sheet = TabSheets[variant[i]];
    if (pages_.Contains(ppALL) || pages_.Contains(IOPreviewsPageFormat(variant[i])))
      PageControl1->addTab(sheet, kCaptions[i]);
    // Comes after addTab, because a sheet can only be made current once it is in the tab control.
    if (variant[i] == active) PageControl1->setCurrentWidget(sheet);
  }
  if (simplified_) {
    // Size captions at top 61 and values at 77, side by side.
    for (TIOPreviewsPage page : {pgBMP1, pgPCX1, pgPNG1, pgTGA1, pgJ20001}) {
      TabSheets[page]->findChild<QLabel*>("OriginalSizeLabel")->move(8, 61);
      OriginalSizes[page]->move(8, 77);
      TabSheets[page]->findChild<QLabel*>("CompressedSizeLabel")->move(170, 61);
      CompressedSizes[page]->move(170, 77);
    }
    // The factor is in inches: at 96 dots per inch the check box moves to y = 302.
    chkLockPreview->move(chkLockPreview->x(), int(std::lround(3.1458333 * ScreenLogPixelsY())));
    // The hidden controls still exist, so ApplyParameters goes on filling them and the handlers go
    // on reading them. Their values pass through unchanged.
    TabSheets[pgPNG1]->findChild<QLabel*>("PNGBackgroundLabel")->hide();
    Panel1->hide();
    TabSheets[pgPNG1]->findChild<QGroupBox*>("PNGAdvanced")->hide();
    for (const char* name : {"TGABackgroundLabel", "TGANameLabel", "TGADescriptionLabel"})
      TabSheets[pgTGA1]->findChild<QLabel*>(name)->hide();
    Panel5->hide();
    Edit13->hide();
    Edit14->hide();
    TabSheets[pgJ20001]->findChild<QLabel*>("J2000PhotometricLabel")->hide();
    ComboBox15->hide();
  }
  // Must precede ApplyParameters: in an empty list SetItem would find no valid index and leave the
  // compression unselected.
  FillTIFFCompressionLists();
  Kelvora1->SetChessboardStyle(12, bsSolid);
  Kelvora2->SetChessboardStyle(12, bsSolid);
  PageControl1->show();
  ResetParameters();
  ApplyParameters();
  Kelvora1->Fit();
  // Lets pending layout and paint events through before the preview is made. User input is held
  // back, so no click can reach the form while it is half set up.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  PageControl1Change();
  activated_ = true;
  // Called whatever the lock box says, after activated_ is set.
  applyAct();
}

// Reloads the working copy and so drops changes that were not written back. Without parameters the
// working copy stays as it is.
void TfIOPreviews::ResetParameters() {
  if (params_) IOPreviewsReset(working_, *params_);
}

// Fills only the current page; the others get their values when they are switched to. While
// controlsReady_ is off, the signals raised by the setters below return at once from the handlers.
// Otherwise the first control set would copy the stale contents of the rest into working_.
void TfIOPreviews::ApplyParameters() {
  const bool ready = controlsReady_;
  controlsReady_ = false;
  const TIOPreviewsWorking& w = working_;
  const TIOPreviewsPage page = ActivePage();
  switch (page) {
    case pgJPEG1:
      Edit22->setText(QString::number(w.quality));
      // A quality above 100 stays readable in the edit, while the bar stops at its end.
      TrackBar13->setValue(w.quality);
      SetItem(ComboBox13, w.jpegColorSpace);
      SetItem(ComboBox1, w.dctMethod);
      CheckBox2->setChecked(w.optimalHuffman);
      Edit23->setText(QString::number(w.smoothing));
      CheckBox3->setChecked(w.progressive);
      break;
    case pgJPEG2:
      Edit16->setText(QString::number(w.quality));
      TrackBar2->setValue(w.quality);
      break;
    case pgTIFF1:
      // The working copy holds a compression value, not an index; the position in the list depends
      // on whether LZW is offered.
      SetItem(ComboBox2, IOPreviewsTIFFCompressionToItem(w.compression, withLZW_));
      Edit1->setText(QString::number(w.tiffImageIndex));
      SetItem(ComboBox3, w.photometric);
      SetItem(ComboBox4, IOPreviewsTIFFColourItem(w));
      Edit2->setText(QString::number(w.tiffXPos));
      Edit3->setText(QString::number(w.tiffYPos));
      Edit4->setText(Text(w.documentName));
      Edit5->setText(Text(w.imageDescription));
      Edit6->setText(Text(w.pageName));
      Edit7->setText(QString::number(w.pageNumber));
      Edit8->setText(QString::number(w.pageCount));
      break;
    case pgTIFF2:
      SetItem(ComboBox17, IOPreviewsTIFFSimpleColourItem(working_));
      SetItem(ComboBox16, IOPreviewsTIFFCompressionToItem(w.compression, withLZW_));
      break;
    case pgGIF1:
      Edit9->setText(QString::number(w.gifImageIndex));
      Edit10->setText(QString::number(w.gifXPos));
      Edit11->setText(QString::number(w.gifYPos));
      Edit12->setText(QString::number(w.delay));
      CheckBox4->setChecked(w.transparent);
      // The transparent colour can be chosen only while transparency is on; ComboBox5Click applies
      // the same rule on a click.
      Label34->setEnabled(w.transparent);
      Panel3->setEnabled(w.transparent);
      Panel3->SetColour(w.transparentColour);
      CheckBox5->setChecked(w.gifInterlaced);
      Panel4->SetColour(w.gifBackground);
      // Bit depth 1..8 becomes index 0..7, so 8 bits selects "256".
      SetItem(ComboBox5, w.gifBits - 1);
      break;
    case pgGIF2:
      SetItem(ComboBox18, w.gifBits - 1);
      break;
    case pgBMP1:
      SetItem(ComboBox6, w.bmpCompression);
      SetItem(ComboBox7, w.bmpColours);
      break;
    case pgPCX1:
      SetItem(ComboBox8, w.pcxCompression);
      SetItem(ComboBox9, w.pcxColours);
      break;
    case pgPNG1:
      SetItem(ComboBox10, w.pngColours);
      CheckBox6->setChecked(w.pngInterlaced);
      Panel1->SetColour(w.pngBackground);
      SetItem(ComboBox11, w.pngFilter);
      SetItem(ComboBox12, w.pngCompression);
      break;
    case pgTGA1:
      SetItem(ComboBox14, w.tgaColours);
      Panel5->SetColour(w.tgaBackground);
      CheckBox1->setChecked(w.tgaCompressed);
      Edit13->setText(Text(w.tgaName));
      Edit14->setText(Text(w.tgaDescription));
      break;
    case pgJ20001:
      // Shown in thousandths, 0.075 as 75. Rounding is needed because most such rates have no
      // exact binary form and truncation could end up one lower.
      Edit15->setText(QString::number(std::lround(w.rate * 1000)));
      TrackBar1->setValue(int(std::lround(w.rate * 1000)));
      SetItem(ComboBox15, w.j2000ColorSpace);
      break;
    case pgNone:
      break;
  }
  if (page != pgNone) {
    TKVBitmap* source = Kelvora1->GetKVBitmap();
    // The size of the pixel rows in memory, row length times height: 1920 bytes by 480 rows gives
    // 921600. It is computed in 64 bits, and is 0 when there is no source bitmap.
    const int64_t bytes = source ? int64_t(source->GetRowLen()) * source->GetHeight() : 0;
    OriginalSizes[page]->setText(QString::number(bytes) + " bytes");
  }
  // Puts the former value back instead of true, so a caller that had the handlers switched off
  // keeps them off.
  controlsReady_ = ready;
}

// Passes the current page on to the write and notes in written_ that the parameters were changed.
// Both OK and Apply come through here.
void TfIOPreviews::Button1Click() {
  if (!params_) return;
  IOPreviewsWrite(working_, ActivePage(), *params_);
  written_ = true;
}

void TfIOPreviews::Button4Click() {
  Button1Click();
  // Nothing is left to apply now; Changed enables the button again at the next edit.
  Button4->setEnabled(false);
}

// Switching pages starts afresh from the parameters, so edits on the page just left are lost
// unless they were applied. The working copy then equals the parameters, which is why Apply is
// disabled at the end.
void TfIOPreviews::PageControl1Change() {
  controlsReady_ = true;
  ResetParameters();
  ApplyParameters();
  if (chkLockPreview->isChecked()) applyAct();
  Button4->setEnabled(false);
}

// Refreshes the preview only for a real change, and only while the lock is on. Handlers call it
// after updating the working copy, because the preview has to see the new values.
void TfIOPreviews::Update(bool changed) {
  if (changed && chkLockPreview->isChecked()) applyAct();
}

// Says only that a control was touched: a handler may call it even though the value came out the
// same.
void TfIOPreviews::Changed() { Button4->setEnabled(true); }

// ---- change handlers ----

void TfIOPreviews::TrackBar13Change() {
  // Serves the track bar, both combos and both check boxes of the full JPEG page, and Edit22Change
  // calls it too. It compares all the controls with the working copy and takes them over together,
  // so it does not need to know which one changed.
  if (!controlsReady_) return;
  TIOPreviewsWorking& w = working_;
  const int32_t smoothing = IntOf(Edit23, 0);
  const bool changed = TrackBar13->value() != w.quality || ComboBox13->currentIndex() != w.jpegColorSpace ||
                       ComboBox1->currentIndex() != w.dctMethod || CheckBox2->isChecked() != w.optimalHuffman ||
                       CheckBox3->isChecked() != w.progressive || smoothing != w.smoothing;
  if (changed) {
    w.quality = TrackBar13->value();
    {
      // Without the blocker, setting the text would emit textChanged and run Edit22Change in the
      // middle of this update.
      const QSignalBlocker block(Edit22);
      Edit22->setText(QString::number(w.quality));
    }
    // A combo without a selection has index -1, which is no value of the enum; it is taken as the
    // first item.
    w.jpegColorSpace = static_cast<TIOJPEGColorspace>(std::max(0, ComboBox13->currentIndex()));
    w.dctMethod = static_cast<TIOJPEGDctMethod>(std::max(0, ComboBox1->currentIndex()));
    w.optimalHuffman = CheckBox2->isChecked();
    w.progressive = CheckBox3->isChecked();
    w.smoothing = smoothing;
  }
  Update(changed);
  Changed();
}

void TfIOPreviews::Edit22Change() {
  if (!controlsReady_) return;
  // Clearing a box that held 80 gives 50; the bar moves to 50 and TrackBar13Change writes 50 back
  // into the box.
  const int32_t quality = IntOf(Edit22, 50);
  const int32_t smoothing = IntOf(Edit23, 0);
  if (quality != working_.quality || smoothing != working_.smoothing) {
    // The bar is set silently and the handler is called directly. It therefore runs exactly once,
    // even when only the smoothing changed and the bar does not move.
    const QSignalBlocker block(TrackBar13);
    TrackBar13->setValue(quality);
    TrackBar13Change();
    working_.quality = quality;  // a text beyond the bar's range is kept as typed
  }
  Changed();
}

void TfIOPreviews::TrackBar2Change() {
  if (!controlsReady_) return;
  // Compared before the working value is overwritten, since afterwards the two would be equal.
  const bool changed = TrackBar2->value() != working_.quality;
  working_.quality = TrackBar2->value();
  {
    const QSignalBlocker block(Edit16);
    Edit16->setText(QString::number(working_.quality));
  }
  Update(changed);
  if (changed) Changed();
}

void TfIOPreviews::Edit16Change() {
  if (!controlsReady_) return;
  const int32_t quality = IntOf(Edit16, 50);
  const bool changed = quality != working_.quality;
  // Stored straight from the text and not by way of the bar. A typed 120 stays 120 while the bar
  // stops at 100, and an emptied box stays empty with quality 50 in use.
  working_.quality = quality;
  {
    const QSignalBlocker block(TrackBar2);
    TrackBar2->setValue(quality);
  }
  Update(changed);
  Changed();
}

void TfIOPreviews::TrackBar1Change() {
  if (!controlsReady_) return;
  // Position 250 means a rate of 0.25. The exact comparison below works for rates set by these
  // handlers, because the same division by 1000 produces the same double.
  const double rate = TrackBar1->value() / 1000.0;
  const int32_t colourSpace = std::max(0, ComboBox15->currentIndex());
  const bool changed = rate != working_.rate || colourSpace != working_.j2000ColorSpace;
  if (changed) {
    working_.rate = rate;
    working_.j2000ColorSpace = static_cast<TIOJ2000ColorSpace>(colourSpace);
    // Keeps the new text from calling Edit15Change, which would come back here.
    const QSignalBlocker block(Edit15);
    Edit15->setText(QString::number(std::lround(rate * 1000)));
  }
  Update(changed);
  Changed();
}

void TfIOPreviews::Edit15Change() {
  if (!controlsReady_) return;
  // Text that is not a number counts as 1000, a rate of 1.0.
  const double value = IntOf(Edit15, 1000) / 1000.0;
  if (value != working_.rate) {
    // Same pattern as in Edit22Change: the bar is moved silently, then its handler is called once
    // by hand.
    const QSignalBlocker block(TrackBar1);
    TrackBar1->setValue(int(std::lround(value * 1000)));
    TrackBar1Change();
    working_.rate = value;
  }
  Changed();
}

void TfIOPreviews::ComboBox2Click(QObject* sender) {
  if (!controlsReady_) return;
  TIOPreviewsWorking& w = working_;
  // A full copy is kept because IOPreviewsTIFFFullChange may alter several fields at once; the
  // comparison at the end tells whether the preview is affected.
  const TIOPreviewsWorking before = w;
  int32_t photometric = ComboBox3->currentIndex();
  int32_t colours = ComboBox4->currentIndex();
  // The line edits and the compression box count as Other; just the photometric and colours boxes
  // have a kind of their own.
  const TIOTIFFChange change = sender == ComboBox3   ? TIOTIFFChange::Photometric
                               : sender == ComboBox4 ? TIOTIFFChange::Colours
                                                     : TIOTIFFChange::Other;
  IOPreviewsTIFFFullChange(w, change, ComboBox2->currentIndex(), photometric, colours, withLZW_);
  // The call may have moved both indexes to a combination that fits, so they are shown again.
  // Setting them from code does not emit activated, so this handler is not entered a second time.
  SetItem(ComboBox3, photometric);
  SetItem(ComboBox4, colours);
  w.tiffImageIndex = IntOf(Edit1, 0);
  w.tiffXPos = IntOf(Edit2, 0);
  w.tiffYPos = IntOf(Edit3, 0);
  w.documentName = Std(Edit4->text());
  w.imageDescription = Std(Edit5->text());
  w.pageName = Std(Edit6->text());
  w.pageNumber = IntOf(Edit7, 0);
  w.pageCount = IntOf(Edit8, 0);
  // Only compression, photometric and the sample layout cause an automatic preview. Texts, page
  // numbers, positions and the image index are just stored and enable Apply.
  Update(before.compression != w.compression || before.photometric != w.photometric ||
         before.bits != w.bits || before.samples != w.samples);
  Changed();
}

void TfIOPreviews::ComboBox16Change(QObject* sender) {
  if (!controlsReady_) return;
  const TIOPreviewsWorking before = working_;
  int32_t compression = ComboBox16->currentIndex();
  int32_t colours = ComboBox17->currentIndex();
  // Both indexes go in and may come back changed, so both boxes are set afterwards. The sender
  // tells which of the two the user chose.
  IOPreviewsTIFFSimpleChange(working_, sender == ComboBox16 ? TIOTIFFChange::Compression : TIOTIFFChange::Colours,
                             compression, colours, withLZW_);
  SetItem(ComboBox16, compression);
  SetItem(ComboBox17, colours);
  Update(before.compression != working_.compression || before.bits != working_.bits ||
         before.samples != working_.samples);
  Changed();
}

void TfIOPreviews::ComboBox5Click() {
  if (!controlsReady_) return;
  TIOPreviewsWorking& w = working_;
  // The reverse of the offset in ApplyParameters: "16" at index 3 gives 4 bits.
  const int32_t bits = ComboBox5->currentIndex() + 1;
  const bool changed = bits != w.gifBits || CheckBox5->isChecked() != w.gifInterlaced;
  w.gifBits = bits;
  w.gifInterlaced = CheckBox5->isChecked();
  // Judged by bit depth and interlacing alone. The image index, position, delay and transparency
  // are stored below without asking for a preview.
  Update(changed);
  w.gifImageIndex = IntOf(Edit9, 0);
  w.gifXPos = IntOf(Edit10, 0);
  w.gifYPos = IntOf(Edit11, 0);
  w.delay = IntOf(Edit12, 0);
  w.transparent = CheckBox4->isChecked();
  // Follows the check box at once, so the colour panel cannot be used while transparency is off.
  Label34->setEnabled(w.transparent);
  Panel3->setEnabled(w.transparent);
  Changed();
}

void TfIOPreviews::ComboBox18Change() {
  if (!controlsReady_) return;
  // Same offset as on the full GIF page, and the same gifBits field, so both variants write one
  // setting.
  const int32_t bits = ComboBox18->currentIndex() + 1;
  const bool changed = bits != working_.gifBits;
  working_.gifBits = bits;
  Update(changed);
  Changed();
}

void TfIOPreviews::ComboBox6Change() {
  if (!controlsReady_) return;
  const TIOPreviewsWorking before = working_;
  // Stored as an index into kBMPColours and not as a bit depth; whoever reads it has to go through
  // that table.
  working_.bmpColours = ComboBox7->currentIndex();
  working_.bmpCompression = ComboBox6->currentIndex() != 0 ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  Update(before.bmpColours != working_.bmpColours || before.bmpCompression != working_.bmpCompression);
  Changed();
}

void TfIOPreviews::ComboBox8Change() {
  if (!controlsReady_) return;
  const TIOPreviewsWorking before = working_;
  working_.pcxColours = ComboBox9->currentIndex();
  // Item 0 is uncompressed and the other item is RLE, so the order of the two must stay as built
  // in BuildPages.
  working_.pcxCompression = ComboBox8->currentIndex() != 0 ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  Update(before.pcxColours != working_.pcxColours || before.pcxCompression != working_.pcxCompression);
  Changed();
}

void TfIOPreviews::ComboBox10Change() {
  if (!controlsReady_) return;
  const TIOPreviewsWorking before = working_;
  working_.pngColours = ComboBox10->currentIndex();
  working_.pngInterlaced = CheckBox6->isChecked();
  // No selection is read as the first filter, and for the level below as 0, because -1 would be
  // valid for neither.
  working_.pngFilter = static_cast<TIOPNGFilter>(std::max(0, ComboBox11->currentIndex()));
  working_.pngCompression = std::max(0, ComboBox12->currentIndex());
  Update(before.pngColours != working_.pngColours || before.pngInterlaced != working_.pngInterlaced ||
         before.pngFilter != working_.pngFilter || before.pngCompression != working_.pngCompression);
  Changed();
}

void TfIOPreviews::ComboBox14Click() {
  if (!controlsReady_) return;
  const TIOPreviewsWorking before = working_;
  working_.tgaColours = ComboBox14->currentIndex();
  working_.tgaCompressed = CheckBox1->isChecked();
  // Colours and compression decide about the preview. The name and description are taken over
  // afterwards, so typing in those two boxes enables Apply but does not compute a new preview for
  // each letter.
  Update(before.tgaColours != working_.tgaColours || before.tgaCompressed != working_.tgaCompressed);
  working_.tgaName = Std(Edit13->text());
  working_.tgaDescription = Std(Edit14->text());
  Changed();
}

// TfIOPreviews: the saving-parameters dialog. One page per format (full and simplified variants),
// a source view, a result view showing the image as it would be saved, and the compressed size.
// The parameters object handed over changes only on OK or Apply.
#pragma once
#include <QDialog>
#include <QFrame>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/message_table.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/dialogs/io_previews_settings.h"
#include "imaging/core/bitmap.h"

class QCheckBox;
class QColorDialog;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class TIOParamsVals;
class TKelvoraView;
class TKVNumberEdit;

class TfIOPreviews : public QDialog {
public:
  explicit TfIOPreviews(QWidget* parent = nullptr);
  ~TfIOPreviews() override;

  // ---- what the opener sets ----
  bool SetPreviewParams(const TPreviewParams& pages);
  void SetLanguage(TMsgLanguage language);
  void SetParams(TIOParamsVals* params) { params_ = params; }
  void SetSimplified(bool simplified) { simplified_ = simplified; }
  void SetDefaultLock(bool lock) { defaultLock_ = lock; }
  void SetDitherMethod(TKVDitherMethod method) { ditherMethod_ = method; }
  TKVDitherMethod DitherMethod() const { return ditherMethod_; }

  // ---- state ----
  TIOPreviewsPage ActivePage() const;
  TIOPreviewsWorking& Working() { return working_; }
  bool Activated() const { return activated_; }
  // OK or Apply has written the parameters.
  bool Written() const { return written_; }
  const QString& PaletteCancelCaption() const { return paletteCancelCaption_; }

  // ---- actions ----
  void ResetParameters();
  void ApplyParameters();
  void Button1Click();  // OK: the active page's working values into the parameters
  void Button4Click();  // Apply
  void applyAct();      // the result preview
  void PageControl1Change();

  // The colour chooser of the PNG and TGA panels when the result has no palette; replaceable.
  std::function<bool(TRGB& colour)> ChooseColour;
  // Copies the source view into the result view; raises on failure. Replaceable.
  std::function<void()> CopySource;

  // ---- components ----
  std::unique_ptr<TKelvoraView> Kelvora1;  // source
  std::unique_ptr<TKelvoraView> Kelvora2;  // result
  QTabWidget* PageControl1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QCheckBox* chkLockPreview = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QWidget* Panel2 = nullptr;
  std::vector<QWidget*> TabSheets;  // in the order of TIOPreviewsPage
  // JPEG
  QLineEdit *Edit22 = nullptr, *Edit16 = nullptr;
  TKVNumberEdit* Edit23 = nullptr;
  QSlider *TrackBar13 = nullptr, *TrackBar2 = nullptr;
  QComboBox *ComboBox13 = nullptr, *ComboBox1 = nullptr;
  QCheckBox *CheckBox2 = nullptr, *CheckBox3 = nullptr;
  // JPEG 2000
  QLineEdit* Edit15 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QComboBox* ComboBox15 = nullptr;
  // TIFF
  QComboBox *ComboBox2 = nullptr, *ComboBox3 = nullptr, *ComboBox4 = nullptr, *ComboBox16 = nullptr,
            *ComboBox17 = nullptr;
  TKVNumberEdit* Edit1 = nullptr;
  QLineEdit *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr, *Edit6 = nullptr,
            *Edit7 = nullptr, *Edit8 = nullptr;
  QLabel* Label16 = nullptr;
  // GIF
  TKVNumberEdit* Edit9 = nullptr;
  QLineEdit *Edit10 = nullptr, *Edit11 = nullptr, *Edit12 = nullptr;
  QComboBox *ComboBox5 = nullptr, *ComboBox18 = nullptr;
  QCheckBox *CheckBox4 = nullptr, *CheckBox5 = nullptr;
  QLabel* Label34 = nullptr;
  TKVColourPanel *Panel3 = nullptr, *Panel4 = nullptr;
  // BMP, PCX, PNG, TGA
  QComboBox *ComboBox6 = nullptr, *ComboBox7 = nullptr, *ComboBox8 = nullptr, *ComboBox9 = nullptr;
  QComboBox *ComboBox10 = nullptr, *ComboBox11 = nullptr, *ComboBox12 = nullptr, *ComboBox14 = nullptr;
  QCheckBox *CheckBox6 = nullptr, *CheckBox1 = nullptr;
  TKVColourPanel *Panel1 = nullptr, *Panel5 = nullptr;
  QLineEdit *Edit13 = nullptr, *Edit14 = nullptr;
  // "Original size:" and "Compressed size:" values of each page, in page order.
  std::vector<QLabel*> OriginalSizes;
  std::vector<QLabel*> CompressedSizes;

  // Change handlers.
  void TrackBar13Change();
  void Edit22Change();
  void TrackBar2Change();
  void Edit16Change();
  void TrackBar1Change();
  void Edit15Change();
  void ComboBox2Click(QObject* sender);
  void ComboBox16Change(QObject* sender);
  void ComboBox5Click();
  void ComboBox18Change();
  void ComboBox6Change();
  void ComboBox8Change();
  void ComboBox10Change();
  void ComboBox14Click();
  void PanelClick(TKVColourPanel* panel);

protected:
  void showEvent(QShowEvent* event) override;

private:
  struct Caption {
    QWidget* widget;
    TMsgLanguageWords word;
    int style;  // 0 plain, 1 label with ":", 2 group box " word "
  };
  void BuildForm();
  void BuildPages();
  QWidget* AddPage(TIOPreviewsPage page, const char* name);
  QLabel* AddLabel(QWidget* parent, TMsgLanguageWords word, int x, int y, int width = 120);
  QGroupBox* AddGroup(QWidget* parent, int x, int y, int w, int h);
  void AddSizeLabels(QWidget* page, int x, int y);
  void FormActivate();
  void FillTIFFCompressionLists();
  void Update(bool changed);
  void Changed();
  void SetSizeText(TIOPreviewsPage page, const QString& text, bool compressed);

  // The result preview (io_previews_dialog_preview.cpp).
  void PreviewLossy(bool jpeg);
  void PreviewLossless(TIOPreviewsPage page);
  bool CopySourceToResult();
  void ReduceResult(int32_t bits, int32_t samples, bool makeMap);
  void SyncResultView();
  void PickColour(TKVColourPanel* panel, bool gifPicker, int32_t colours);

  TPreviewParams pages_;
  QString paletteCancelCaption_ = "&Cancel";
  bool simplified_ = false;
  TIOParamsVals* params_ = nullptr;
  TIOPreviewsWorking working_;
  bool defaultLock_ = false;
  int32_t progressBase_ = 0;
  int32_t progressDivider_ = 1;
  TKVDitherMethod ditherMethod_ = kvThreshold;
  bool activated_ = false;
  bool written_ = false;  // OK or Apply wrote the parameters
  bool controlsReady_ = false;
  bool formActivated_ = false;
  bool withLZW_ = false;
  std::vector<Caption> captions_;
  TKVPreviewHost* host1_ = nullptr;
  TKVPreviewHost* host2_ = nullptr;
};

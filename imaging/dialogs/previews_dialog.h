// TfPreviews: the processing-preview dialog. Fourteen pages of adjustments tried on a copy of the
// image (or the selection) beside it; "<<" makes the result the new source, OK applies the
// active page once more to the whole copy. Started by TKelvoraProc::DoPreviews.
#pragma once
#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/message_table.h"
#include "imaging/core/progress.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/processing/dialog_params.h"
#include "imaging/processing/kelvora_proc.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class TKelvoraView;
class TKVFtImage;
class THistogramBox;
class THSVBox;
class TRulerBox;

class TfPreviews : public QDialog {
public:
  // Page tags 1..14.
  enum TPage : int {
    pgContrast = 1, pgHSL, pgRGB, pgUserFilter, pgHSV, pgEqualize, pgBumpMap, pgLens, pgWave, pgMorph, pgRotate,
    pgFFT, pgGamma, pgSharpen,
  };

  explicit TfPreviews(QWidget* parent = nullptr);
  ~TfPreviews() override;

  // ---- set by the opener (and by an OnPreview handler) ----
  TPreviewEffects Effects;
  // The page to open on; none opens the first page shown.
  QWidget* StartPage = nullptr;
  TIPDialogParams* Params = nullptr;
  // In: the component's default; out: the check box at OK.
  bool LockPreview = false;
  // The progress event and sender of the final pass.
  TKVProgressEvent ProgressEvent;
  void* ProgressSender = nullptr;
  // Asks for a filter file name to load (save false) or save; empty: cancelled. Replaceable.
  std::function<std::string(bool save)> ChooseFilterFile;
  std::string FilterFolder;

  // ---- state ----
  const std::string& UndoCaption() const { return undoCaption_; }
  // The working values that the controls edit.
  TIPDialogParams& Working() { return work_; }
  bool Visited(int tag) const { return visited_[size_t(tag)]; }
  int ActiveTag() const;
  TKVFtImage* FtImage() const { return ft_.get(); }
  // FormActivate has run to its end.
  bool Ready() const { return ready_; }
  // The pages paint the tab pane's colour themselves, so that the pane is not repainted under
  // them: on from activation where the pane paints one colour there.
  bool PagesOpaque() const;
  void SetPagesOpaque(bool opaque);

  // ---- operations ----
  void FormActivate();
  void ResetParameters(bool resetAll);
  void applyAct(TKelvoraView* view);
  void UpdatePreviewZoom();
  void CopyOrg();
  void CopyModToOrg();
  // Re-preview when Lock Preview is checked.
  void UpdatePreview();
  // Undo the preview copy, run the page, paint.
  void RePreview();
  void GetIPParams();
  void SetLanguage(TMsgLanguage language);
  void PageControl1Change();
  void Button1Click();
  void Button3Click() { RePreview(); }
  void Button6Click();
  void SpeedButton1Click();

  // ---- components ----
  std::unique_ptr<TKelvoraView> Kelvora1, Kelvora2, KelvoraView1, KelvoraView2;
  std::unique_ptr<TKelvoraProc> KelvoraProc2;
  QTabWidget* PageControl1 = nullptr;
  std::array<QWidget*, 15> TabSheets{};  // by tag
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button6 = nullptr;
  QCheckBox* chkLockPreview = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr;
  // Contrast, HSV, HSL, RGB: an edit and a track bar per value.
  QLineEdit *Edit1 = nullptr, *Edit21 = nullptr;
  QSlider *TrackBar1 = nullptr, *TrackBar12 = nullptr;
  QLineEdit *Edit19 = nullptr, *Edit18 = nullptr, *Edit17 = nullptr;
  QSlider *TrackBar9 = nullptr, *TrackBar10 = nullptr, *TrackBar11 = nullptr;
  std::unique_ptr<THSVBox> HSVBox3, HSVBox1, HSVBox2;
  QLineEdit *Edit4 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr;
  QSlider *TrackBar2 = nullptr, *TrackBar3 = nullptr, *TrackBar5 = nullptr;
  QLineEdit *Edit7 = nullptr, *Edit6 = nullptr, *Edit5 = nullptr;
  QSlider *TrackBar6 = nullptr, *TrackBar7 = nullptr, *TrackBar8 = nullptr;
  // User filter: the grid row by row, then Edit20 the divisor.
  std::array<TKVNumberEdit*, 10> FilterEdits{};
  QPushButton *Button4 = nullptr, *Button5 = nullptr;
  QListWidget* ListBox1 = nullptr;
  // Equalisation.
  std::unique_ptr<TRulerBox> RulerBox1, RulerBox2;
  std::unique_ptr<THistogramBox> HistogramBox1;
  QListWidget* CheckListBox1 = nullptr;
  QToolButton* SpeedButton3 = nullptr;
  QLabel *Label16 = nullptr, *Label17 = nullptr, *Label20 = nullptr, *Label21 = nullptr;
  // Bump map, lens, wave, morph.
  TKVNumberEdit *Edit22 = nullptr, *Edit23 = nullptr, *Edit24 = nullptr, *Edit25 = nullptr, *Edit26 = nullptr;
  TKVNumberEdit *Edit27 = nullptr, *Edit28 = nullptr, *Edit29 = nullptr, *Edit30 = nullptr, *Edit31 = nullptr;
  TKVNumberEdit *Edit32 = nullptr, *Edit33 = nullptr, *Edit34 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QListWidget* ListBox2 = nullptr;
  TKVNumberEdit* Edit35 = nullptr;
  // Rotate.
  QSlider* TrackBarRotate = nullptr;
  QLineEdit* EditRotate = nullptr;
  QCheckBox *CheckBox3 = nullptr, *CheckBox4 = nullptr;
  // FFT.
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton *Clear = nullptr, *Button7 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  // Gamma.
  QSlider* trkGamma = nullptr;
  QLineEdit* edtGamma = nullptr;
  QListWidget* cbxGamma = nullptr;
  // Sharpen.
  QLineEdit* Edit36 = nullptr;
  QSlider* TrackBar4 = nullptr;
  TKVNumberEdit* Edit37 = nullptr;

  // ---- page handlers ----
  void TrackBar1Change();
  void Edit1Change();
  void TrackBar9Change();
  void Edit19Change();
  void HSVBox3Change();
  void TrackBar2Change();
  void Edit4Change();
  void TrackBar6Change();
  void Edit7Change();
  void Edit8Change(int tag);
  void ListBox1Click();
  void Button4Click();
  void Button5Click();
  void CheckListBox1Click();
  void RulerBox1RulerPosChange(int grip);
  void RulerBox2RulerPosChange(int grip);
  void Edit22Change();
  void HSVBox2Change();
  void Kelvora2MouseUp(int x, int y);
  void Edit27Change();
  void Edit32Change();
  void Edit35Change();
  void TrackBarRotateChange();
  void EditRotateChange();
  void ClearClick();
  void Button7Click();
  void trkGammaChange();
  void DrawGammaGraph(double gamma);
  void TrackBar4Change();
  void Edit36Change();

protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  struct TCaption {
    QWidget* widget;
    TMsgLanguageWords word;
    std::string addition;
    bool group;  // " word "
  };
  void BuildForm();
  void BuildPages();
  QWidget* AddPage(int tag, const char* name, const char* caption);
  QLabel* AddLabel(QWidget* parent, const char* name, int x, int y, int width, TMsgLanguageWords word,
                   const std::string& addition);
  QGroupBox* AddGroup(QWidget* parent, const char* name, int x, int y, int w, int h, TMsgLanguageWords word);
  void Caption(QWidget* widget, TMsgLanguageWords word, const std::string& addition = "", bool group = false);
  void LoadPage(int tag);
  void WritePage(int tag);
  void LoadFilt();
  void Run(TKelvoraView* view, int tag);
  void RunFFT(TKelvoraView* view);
  TProgressRec ProgressRecord() const;
  // Equalisation grips to the chosen bytes of a pair of colours.
  void RulerChanged(TRulerBox* ruler, int grip, QLabel* low, QLabel* high, TRGB& lowColour, TRGB& highColour);
  void SetEdit(QLineEdit* edit, const std::string& text);
  void SetEdit(TKVNumberEdit* edit, int32_t value);
  void SetBar(QSlider* bar, int32_t value);
  void RestorePreview();

  TIPDialogParams work_;
  int32_t meanR_ = 0, meanG_ = 0, meanB_ = 0;
  std::array<bool, 15> visited_{};
  std::array<std::string, 15> pageCaptions_{};
  std::string undoCaption_;
  std::unique_ptr<TKVFtImage> ft_;
  // The unchanged preview copy that CopyOrg also saves as the preview's undo entry.
  std::unique_ptr<TKVBitmap> savedPreview_;
  bool updating_ = false;
  bool filterReady_ = false;
  bool finalPass_ = false;
  bool activated_ = false;
  bool ready_ = false;
  // A zone loaded from the record, selected once the spectrum is shown.
  bool zonePending_ = false;
  TRect pendingZone_{};
  std::vector<TCaption> captions_;
};

// Runs the dialog for the component; what DoPreviews does.
bool KVDoPreviews(TKelvoraProc& proc, TPreviewEffects effects);

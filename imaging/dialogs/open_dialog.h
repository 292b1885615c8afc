// The open-image dialog: file list with a live preview of the selection and its properties.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/render.h"
#include "imaging/dialogs/common_dialog.h"
#include "imaging/dialogs/file_dialog_window.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class TIOParamsVals;
class TKelvoraView;
class TKelvoraMView;

enum TKVDBorderStyle : uint8_t { kvpsDefault, kvpsCropped, kvpsCropShadow };
using TCloseQueryEvent = std::function<void(void* sender, bool& canClose)>;

// The colours of samples x bits per pixel: decimal up to 32 bits, "2^N" above.
std::string KVColorsText(int32_t samples, int32_t bits);
// size div 1024 + " KB" from 1024 bytes on, else size + " byte".
std::string KVByteSizeText(int64_t size);

class TOpenKelvoraDialog : public TKVCommonDialog {
public:
  explicit TOpenKelvoraDialog(TComponent* owner = nullptr);
  ~TOpenKelvoraDialog() override;

  bool Execute() override;
  std::string GetFileName() const;
  // The name part only of the current selection.
  std::string GetFileName2() const;
  int32_t GetFilterIndex() const;
  void SetInitialDir(const std::string& dir);
  std::string GetInitialDir() const { return initialDir_; }
  void SetHistoryList(const std::vector<std::string>& list) { historyList_ = list; }
  void SetPreviewBorderStyle(TKVDBorderStyle style);
  TKVDBorderStyle GetPreviewBorderStyle() const { return previewBorderStyle_; }
  void SetAlwaysAnimate(bool value);
  bool GetAlwaysAnimate() const { return alwaysAnimate_; }
  TResampleFilter GetZoomFilter() const;
  void SetZoomFilter(TResampleFilter value);
  void SetExtraFilter(const std::string& filter) { extraFilter_ = filter; }
  std::string BuildStrFilter();
  int32_t FileName2FilterIndex(const std::string& name) const;
  void ShowIOParams(const TIOParamsVals* params);
  virtual void SetZoom();
  QRect GetStaticRect() const;
  const std::vector<std::string>& GetNameList() const { return nameList_; }
  int32_t GetSelectedFrame() const { return selectedFrame_; }
  int32_t GetFrameCount() const { return frameCount_; }
  std::string GetCurrentPattern() const { return currentPattern_; }

  std::string DefaultExt, Title, FileName, Filter;
  int32_t FilterIndex = 1;
  TOpenOptions Options{ofHideReadOnly};
  bool AutoSetFilter = true;
  bool AutoAdjustDPI = false, FilteredAdjustDPI = false;
  bool ShowAllFrames = true;
  TNotifyEvent OnSelectionChange, OnFolderChange, OnTypeChange;
  TCloseQueryEvent OnCanClose;

  // The preview pane and the information panel; Qt widgets with these object names.
  TKelvoraView* KelvoraView = nullptr;
  TKelvoraMView* KelvoraMView = nullptr;
  QFrame* PicturePanel = nullptr;
  QFrame* InfoPanel = nullptr;
  QLabel *PicLabel1 = nullptr, *PicLabel2 = nullptr, *PicLabel3 = nullptr;
  QLabel *InfoLabel1 = nullptr, *InfoLabel2 = nullptr;
  QPushButton* PreviewButton = nullptr;
  QComboBox* ZoomCombo = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* PlayButton = nullptr;
  QPushButton* AdvancedButton = nullptr;
  QCheckBox* PreviewCheck = nullptr;

  // The preview window (PreviewClick) is shown modally and freed; tests may look at it.
  void PreviewClick();

protected:
  TOpenKelvoraDialog(TComponent* owner, bool saving);
  // Runs the window with the dialog's settings; true when a name was chosen.
  bool DoExecute();
  void SetLang();
  void InitDone() override;
  void DoShow() override;
  void DoClose() override;
  virtual bool DoCanClose();
  virtual void DoSelectionChange();
  virtual void DoFolderChange();
  virtual void DoTypeChange();

  bool previewOn_ = true;
  bool saving_ = false;
  std::string currentPattern_;

private:
  void BuildControls();
  void PlacePanels();
  void ClearPreview();
  // Steps of a selection change that can raise; the caller clears on failure.
  void PreviewSelection(const std::string& file);
  void PreviewFrames(const std::string& file);
  void PreviewSingle(const std::string& file);
  void OnMViewSelect(int32_t index);
  void PlayClick();
  void DoCheckPreview();
  const TIOParamsVals* FrameParams(int32_t index);
  bool TakeChosenNames();

  bool busy_ = false;
  int64_t selectedFileSize_ = 0;
  int32_t frameCount_ = 0;
  bool alwaysAnimate_ = false;
  TKVDBorderStyle previewBorderStyle_ = kvpsDefault;
  std::string initialDir_;
  std::string extraFilter_;
  std::vector<std::string> historyList_;
  std::vector<std::string> nameList_;
  int32_t currentFilterIndex_ = 1;
  int32_t selectedFrame_ = 0;
  std::unique_ptr<TIOParamsVals> frameParams_;
  std::string framesFile_;
};

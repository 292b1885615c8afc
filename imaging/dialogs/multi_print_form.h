// TfkvPrnForm3: prints the images of a thumbnail grid, all or the selected ones, one per page. A
// page grid of the images on the left, the chosen page laid out on the right, the layout controls
// of the full-window print preview above.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/message_table.h"
#include "imaging/dialogs/print_form_controller.h"
#include "imaging/core/engines/resample.h"

class QAction;
class QComboBox;
class QMenu;
class QSplitter;
class QToolButton;
class TIOParamsVals;
class TKelvoraMView;

class TfkvPrnForm3 : public QDialog {
public:
  explicit TfkvPrnForm3(QWidget* parent = nullptr);
  ~TfkvPrnForm3() override;

  TKVPrintFormController& Controller() { return *controller_; }
  void SetLanguage(TMsgLanguage language);

  // ---- set by the opener (the multi-image component) ----
  TKelvoraMView* SourceGrid = nullptr;
  // The component's parameters of image i; nil when it has none.
  std::function<TIOParamsVals*(int32_t index)> SourceParams;
  TResampleFilter PrintResampleFilter = rfFastLinear;
  std::string TaskName;
  TKVDialogsMeasureUnit MeasureUnit = kvduInches;
  // Burn each image's imaging annotations into its page.
  bool PrintAnnotations = false;

  // First show: the page grid from the source grid, item 0 selected and shown.
  void FormActivate();
  // Puts image index of the source grid, at full size, on the page canvas.
  void GetPage(int32_t index);
  // Shows the page of the page grid's selected item.
  void ImageSelect();
  // Renders the page view, or prints when sender is SpeedButton11.
  void PrintPreview(QObject* sender);
  void SpeedButton10Click();
  void SpeedButton12Click();
  // Page-grid thumbnails 50 pixels larger each way.
  void Add1Click();
  // Page-grid thumbnails 10 pixels smaller each way; a side that would drop below 10 stays.
  void Delete1Click();

  // The pages "Print All" or "Print Selected" would print, in order.
  std::vector<int32_t> PagesToPrint() const;
  TKelvoraMView& PageGrid() { return *pageGrid_; }
  TKelvoraView& PageCanvas() { return *pageCanvas_; }
  TKelvoraView& PageView() { return *view_; }

  QWidget* Panel2 = nullptr;
  QWidget* Panel3 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QToolButton* SpeedButton10 = nullptr;
  QToolButton* SpeedButton11 = nullptr;
  QToolButton* SpeedButton12 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Add1 = nullptr;
  QAction* Delete1 = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void BuildControls();
  void BuildPageGrid();
  // The source's parameters of image index into the page grid's of item.
  void CopyParams(int32_t index, int32_t item);
  void BurnAnnotations(int32_t index);
  void ShowError(const std::exception& error);

  std::unique_ptr<TKVPrintFormController> controller_;
  std::unique_ptr<TKelvoraMView> pageGrid_;
  std::unique_ptr<TKelvoraView> pageCanvas_;
  std::unique_ptr<TKelvoraView> view_;
  bool activated_ = false;
};

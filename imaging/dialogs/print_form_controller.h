// What both print forms do: the layout between the print parameters and the controls, the page
// preview, printing, units and the margin steppers. The forms build the controls and hand them over.
#pragma once
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/message_table.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/io/kelvora_io.h"
#include "platform/bitmap.h"
#include "platform/graphics_objects.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDialog;
class QLineEdit;
class QWidget;
class TKelvoraView;

// A checkable position button (0 top left .. 8 bottom right) named SpeedButton1 .. SpeedButton9.
QAbstractButton* KVMakePositionButton(QWidget* parent, int index);
// The page preview view in host: client-aligned, no border, cropped image with a shadow.
std::unique_ptr<TKelvoraView> KVMakePreviewView(TKVPreviewHost* host);

class TKVPrintFormController {
public:
  explicit TKVPrintFormController(QDialog& form);
  ~TKVPrintFormController();

  // ---- set by the form's opener ----
  TKelvoraIO* IO = nullptr;
  TKVDialogsMeasureUnit MeasureUnit = kvduInches;
  std::string TaskName;
  TIOPrintPreviewParams* PrintParams = nullptr;
  bool PrintAnnotations = false;

  // ---- the form's controls ----
  std::array<TKVNumberEdit*, 7> Edits{};  // Edit1 top, Edit2 left, Edit3 right, Edit4 bottom, Edit5 width, Edit6 height, Edit7 gamma
  std::array<QAbstractButton*, 9> PositionButtons{};  // SpeedButton1 .. SpeedButton9
  QButtonGroup* PositionGroup = nullptr;
  QComboBox* SizeBox = nullptr;                        // ComboBox1
  std::vector<QWidget*> SizeControls;                  // shown for "Specified size" only
  TKelvoraView* PreviewView = nullptr;                 // KelvoraView1
  QAbstractButton* PrintControl = nullptr;             // the control that prints
  // False stops the preview (a form too small to show one).
  std::function<bool()> CanPreview;
  // The unit captions for MeasureUnit.
  std::function<void()> OnUnitsChanged;
  // Forms that print several pages: the pages of the next print job, each put on IO by LoadPage
  // before it is printed. Unset, IO's image is the one page. No pages start no document.
  std::function<std::vector<int32_t>()> PrintPages;
  std::function<void(int32_t page)> LoadPage;

  // Connects the controls to the handlers; once, after they exist.
  void Wire();
  // The hints of the edits, the position pad and the size box in the language.
  void SetLayoutHints(TMsgLanguage language);
  bool Loading() const { return loading_; }
  // 2.54 for centimetres, else 1.
  double XMult() const;
  void LoadParameters();
  void SaveParameters();
  // First show: the stored layout into the controls, then the preview.
  void FormActivate();
  // Renders the preview, or prints when sender is the print control; true when a page was printed.
  bool PrintPreview(QObject* sender);
  void SizeModeChanged();
  // Switches between inches (index 0) and centimetres (index 1), converting the lengths shown.
  void UnitChanged(int index);
  // The arrows of Edit1 .. Edit7 (index 0 .. 6): 0.01 per step (gamma 0.1), never below 0.
  void IncDecMargins(int index, int steps);
  // The printer setup dialog, then the preview; true when accepted.
  bool PrinterSetup();
  // True when some page was printed since the form opened.
  bool Printed() const { return printed_; }
  // The page preview last rendered (what the view shows).
  const TBitmap& PreviewBitmap() const { return preview_; }

private:
  // Steps 4 and 5: prints or previews through io; true when a page was printed.
  bool PrintOrPreview(TKelvoraIO& io, bool print);
  struct Layout;
  Layout ReadLayout() const;
  bool Print(TKelvoraIO& io, const Layout& layout);
  void Preview(TKelvoraIO& io, const Layout& layout);

  QDialog& form_;
  bool loading_ = false;
  bool printed_ = false;
  TBitmap preview_;
};

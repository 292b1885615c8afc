// TFormResizeImage: the new size of the image as a percentage or as width and height.
#pragma once
#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class TLanguageTexts;

// Value with its fraction rounded up at the given number of decimals: (33.3333, 3) gives 33.334.
long double RoundUpDecimals(long double value, int digits);

// The window and the dialog exchange the size through the public EditWidth and EditHeight, which
// must be filled before the dialog is activated.
class TFormResizeImage : public QDialog {
public:
  explicit TFormResizeImage(QWidget* parent);
  void ApplyTexts(const TLanguageTexts& texts);

  // Called directly, these handlers act without the focus test that their signal connections make.
  void FormActivate();
  void TrackBarResizeChange();
  void EditPercentChange();
  void EditWidthChange();
  void EditHeightChange();
  void CheckBoxKeepAspectClick();
  void ButtonDefaultClick();
  void ButtonOKClick();

  bool GetAccepted() const { return Accepted; }
  // Accepted keeps its value from one showing to the next unless it is set here or by OK, so a
  // caller that relies on it resets it first.
  void SetAccepted(bool value) { Accepted = value; }
  int32_t GetOriginalWidth() const { return OriginalWidth; }
  int32_t GetOriginalHeight() const { return OriginalHeight; }

  QSlider* TrackBarResize = nullptr;
  QLabel* LabelPercent = nullptr;
  QLineEdit* EditPercent = nullptr;
  QLabel* LabelWidth = nullptr;
  QLineEdit* EditWidth = nullptr;
  QLabel* LabelHeight = nullptr;
  QLineEdit* EditHeight = nullptr;
  QCheckBox* CheckBoxKeepAspect = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonDefault = nullptr;

protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void SetPercentText(long double percent);
  void SetSizeTexts(int64_t width, int64_t height);

  // The size in pixels that counts as 100 percent; at 0 the width and height handlers leave the
  // other controls alone.
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  bool Accepted = false;
};

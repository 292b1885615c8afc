// TFormBrightness: brightness, contrast and saturation of the preview, applied while the bars move.
#pragma once
#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class TKelvoraView;
class TLanguageTexts;

class TFormBrightness : public QDialog {
public:
  TFormBrightness(QWidget* parent, TKelvoraView& view);
  void ApplyTexts(const TLanguageTexts& texts);

  void FormShow();
  void TrackBarBrightnessChange();
  void TrackBarContrastChange();
  void TrackBarSaturationChange();
  void ButtonOkClick();
  void ButtonCancelClick();
  void ApplyAdjustment();
  // Runs ApplyAdjustment once the event loop is idle: a drag shows its pictures and skips the
  // positions already passed.
  void ScheduleAdjustment();
  // How many adjustments have run.
  int32_t AdjustmentCount = 0;
  void done(int result) override;

  QLabel* LabelBrightness = nullptr;
  QSlider* TrackBarBrightness = nullptr;
  QLineEdit* EditBrightness = nullptr;
  QLabel* LabelContrast = nullptr;
  QSlider* TrackBarContrast = nullptr;
  QLineEdit* EditContrast = nullptr;
  QLabel* LabelSaturation = nullptr;
  QSlider* TrackBarSaturation = nullptr;
  QLineEdit* EditSaturation = nullptr;
  QPushButton* ButtonOk = nullptr;
  QPushButton* ButtonCancel = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  // Esc cancels; closing by the frame keeps the adjustment.
  void keyPressEvent(QKeyEvent* event) override;

private:
  void ShowPosition(const QSlider* bar, QLineEdit* edit);
  TKelvoraView& view_;
  bool adjustmentDue_ = false;
};

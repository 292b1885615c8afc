// TFormBrightness: brightness, contrast and saturation of the preview, applied while the bars move.
#pragma once
#include <QDialog>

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
};

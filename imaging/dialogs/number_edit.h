// TKVNumberEdit: a free-text edit with its up-down arrows, used by the print forms and the
// parameters dialog.
#pragma once
#include <QAbstractSpinBox>
#include <cstdint>
#include <functional>
#include <limits>

class QLineEdit;

// The arrows call OnStep(+1 or -1 per step) when it is set; otherwise they step the integer in
// the text by the increment, kept within the range (text that is no number counts as the
// minimum).
class TKVNumberEdit : public QAbstractSpinBox {
public:
  explicit TKVNumberEdit(QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  QLineEdit* Editor() const { return lineEdit(); }
  void SetRange(int32_t minimum, int32_t maximum);
  int32_t Minimum() const { return minimum_; }
  int32_t Maximum() const { return maximum_; }
  void SetIncrement(int32_t increment) { increment_ = increment; }
  int32_t Increment() const { return increment_; }
  void stepBy(int steps) override;
  std::function<void(int steps)> OnStep;

protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
  int32_t minimum_ = std::numeric_limits<int32_t>::min();
  int32_t maximum_ = std::numeric_limits<int32_t>::max();
  int32_t increment_ = 1;
};

/*
 * Edits a number as free text; the arrows go to OnStep when set, else step the value within the
 * range.
 */
#include "imaging/dialogs/number_edit.h"

#include <QLineEdit>
#include <algorithm>

#include "platform/str_to_int_def.h"

TKVNumberEdit::TKVNumberEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setKeyboardTracking(true);
  setAccelerated(false);
}

QString TKVNumberEdit::text() const { return lineEdit()->text(); }

void TKVNumberEdit::setText(const QString& text) { lineEdit()->setText(text); }

void TKVNumberEdit::SetRange(int32_t minimum, int32_t maximum) {
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
}

void TKVNumberEdit::stepBy(int steps) {
  if (OnStep) return OnStep(steps);
  // In 64 bits, 2147483647 + 1 gives 2147483648 and clamps to the maximum instead of overflowing.
  const int64_t value = int64_t(StrToIntDef(text().toStdString(), minimum_)) + int64_t(steps) * increment_;
  setText(QString::number(std::clamp<int64_t>(value, minimum_, maximum_)));
}

#include "app/size_text.h"

namespace {

// quotient = size / unit rounded to four decimals, half to even, as an integer m = quotient x 10^4.
int64_t TenThousandths(int64_t size, int64_t unit) {
  const __int128 scaled = static_cast<__int128>(size) * 10000;
  __int128 m = scaled / unit;
  const __int128 rest = scaled % unit;
  if (rest * 2 > unit || (rest * 2 == unit && (m & 1))) ++m;
  return static_cast<int64_t>(m);
}

// m (in 10^-4) shown with `decimals` digits, rounded half away from zero.
std::string FormatTenThousandths(int64_t m, int decimals, const QLocale& locale) {
  int64_t divisor = 1;
  for (int i = decimals; i < 4; ++i) divisor *= 10;
  const int64_t shown = (m + divisor / 2) / divisor;  // m is never negative here
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  QString text = locale.toString(static_cast<qlonglong>(shown / scale));
  if (decimals > 0)
    text += locale.decimalPoint() + QString::number(shown % scale).rightJustified(decimals, QLatin1Char('0'));
  return text.toStdString();
}

}  // namespace

std::string SizeToText(int64_t size, const QLocale& locale) {
  constexpr int64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  if (size < kKb) return std::to_string(size) + " bytes";
  if (size < kMb) return FormatTenThousandths(TenThousandths(size, kKb), 0, locale) + " Kb";
  if (size < kGb) return FormatTenThousandths(TenThousandths(size, kMb), 2, locale) + " Mb";
  return FormatTenThousandths(TenThousandths(size, kGb), 2, locale) + " Gb";
}

int32_t GridColumnsFor(int32_t gridWidth, int32_t thumbWidth) {
  return thumbWidth != 0 ? (gridWidth - 30) / thumbWidth : 0;
}

/*
 * Plays a scanner whose pages are computed instead of scanned. Start renders a whole page into
 * memory, Read hands it out in pieces until kvssEof, and the next Start moves on to the following
 * page. A refused Start or a Cancel ends the job, so numbering begins again at 1. Samples depend
 * only on page, position and channel, so the expected bytes can be computed separately.
 */
#include "platform/test_scan_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TTestScanSource::TTestScanSource(std::string name, std::string model)
    : name_(std::move(name)), model_(std::move(model)) {
  caps.physicalWidth = 0.4;
  caps.physicalHeight = 0.3;
  caps.minResolution = 50;
  caps.maxResolution = 1200;
  caps.hasFeeder = true;
  caps.undefinedImageSize = true;
}

uint16_t TTestScanSource::Sample16(int32_t page, int32_t x, int32_t y, int32_t c) {
  // Page 1, x 2, y 3, c 0 gives high 14 + 39 + 29 = 82 (0x52) and low 9, so the sample is 0x5209;
  // at 8 bits only 0x52 is delivered.
  const uint32_t high = uint32_t(x * 7 + y * 13 + page * 29 + c * 85) & 0xFF;
  const uint32_t low = uint32_t(x * 3 + y + c) & 0xFF;
  return uint16_t(high << 8 | low);
}

bool TTestScanSource::Black(int32_t page, int32_t x, int32_t y) { return (x + 2 * y + page) % 3 == 0; }

TScanStatus TTestScanSource::Start(const TScanSettings& settings, TScanParameters& parameters) {
  const int32_t next = inJob_ ? page_ + 1 : 1;
  last = settings;
  calls.push_back("Start " + std::to_string(next) + " " + std::to_string(int(settings.resolution)) + " " +
                  std::to_string(int(settings.mode)) + " " + std::to_string(settings.depth) + " " +
                  std::to_string(int(settings.feeder)));
  // A flatbed has one page, so a second Start in the job answers kvssNoDocs.
  if (next > (settings.feeder ? feederPages : 1)) {
    inJob_ = false;
    return kvssNoDocs;
  }
  // Pages count from 1, so a setting of 0 matches none.
  if (next == startFailsAtPage) {
    inJob_ = false;
    return startFailure;
  }
  inJob_ = true;
  page_ = next;
  const TScanParameters p = Render(page_, settings, data_);
  position_ = 0;
  parameters_ = p;
  parameters = p;
  return kvssGood;
}

TScanParameters TTestScanSource::Render(int32_t page, const TScanSettings& settings, std::vector<uint8_t>& rows) const {
  const double left = settings.frame[0], top = settings.frame[1];
  // A right edge that is not beyond the left one selects the full bed width; the bottom edge works
  // the same way.
  const double right = settings.frame[2] > left ? settings.frame[2] : caps.physicalWidth;
  const double bottom = settings.frame[3] > top ? settings.frame[3] : caps.physicalHeight;
  TScanParameters p;
  p.color = settings.mode == kvsmColor;
  p.depth = settings.mode == kvsmLineart ? 1 : settings.depth;
  p.pixelsPerLine = std::max(1, int32_t(std::lround((right - left) * settings.resolution)));
  const int32_t lines = std::max(1, int32_t(std::lround((bottom - top) * settings.resolution)));
  const int32_t samples = p.color ? 3 : 1;
  // Lineart rows are padded to whole bytes: 41 pixels take 6 bytes. At 16-bit colour they take 41
  // * 3 * 2 = 246.
  p.bytesPerLine = p.depth == 1 ? (p.pixelsPerLine + 7) / 8 : p.pixelsPerLine * samples * (p.depth / 8);
  // Only the reported count is hidden; the rows are still rendered in full.
  p.lines = settings.undefinedImageSize ? -1 : lines;
  rows.assign(size_t(p.bytesPerLine) * lines, 0);
  // The pattern is anchored to the bed, so a cropped frame shows the same samples as that area of
  // the full page.
  const int32_t x0 = int32_t(std::lround(left * settings.resolution));
  const int32_t y0 = int32_t(std::lround(top * settings.resolution));
  for (int32_t y = 0; y < lines; ++y) {
    uint8_t* row = rows.data() + size_t(y) * p.bytesPerLine;
    for (int32_t x = 0; x < p.pixelsPerLine; ++x) {
      if (p.depth == 1) {
        // The leftmost pixel sits in the highest bit, and a set bit is black.
        if (Black(page, x0 + x, y0 + y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        continue;
      }
      for (int32_t c = 0; c < samples; ++c) {
        const uint16_t s = Sample16(page, x0 + x, y0 + y, c);
        if (p.depth == 8) {
          row[x * samples + c] = uint8_t(s >> 8);
        } else {
          std::memcpy(row + (x * samples + c) * 2, &s, 2);
        }
      }
    }
  }
  return p;
}

TScanStatus TTestScanSource::Read(uint8_t* buffer, int32_t maxLength, int32_t& length) {
  calls.push_back("Read");
  length = 0;
  if (!inJob_) return kvssInval;
  // Position stays 0 after this failure, so repeated reads of the page fail too.
  if (page_ == readFailsAtPage && position_ == 0) return kvssIoError;
  if (position_ >= data_.size()) return kvssEof;
  // A zero or negative maxLength gives kvssGood with length 0.
  const size_t n = std::min(data_.size() - position_, size_t(std::max(maxLength, 0)));
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  length = int32_t(n);
  return kvssGood;
}

void TTestScanSource::Cancel() {
  calls.push_back("Cancel");
  inJob_ = false;
  page_ = 0;
}

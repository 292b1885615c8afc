/*
 * Drives scanners through the SANE library and offers each as a scan source. KVRegisterSaneSources
 * initialises SANE and registers the devices found; a device is opened on first need and its
 * handle kept until destruction. Start sends the settings at the beginning of a job, then reads a
 * whole page into page_, and Read hands that page out in pieces from memory. inJob_ links the
 * calls: further Starts fetch further pages with the same settings until Cancel or a failed start
 * ends the job.
 */
#include "platform/sane_scan_source.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

std::once_flag gInit;

// SANE requires sane_init before its other calls, so KVRegisterSaneSources runs this before it
// lists the devices.
void Init() {
  std::call_once(gInit, [] {
    SANE_Int version = 0;
    sane_init(&version, nullptr);
  });
}

constexpr double kMmPerInch = 25.4;
// A page read whole may not exceed this.
constexpr size_t kMaxPage = size_t(1) << 30;
// Option lists longer than this are taken as broken.
constexpr int kMaxListItems = 4096;

// The option named name, -1 when the device has none.
int FindOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** found) {
  SANE_Int count = 0;
  // Option 0 holds the number of options, itself included, so the named ones run from 1 to count -
  // 1.
  if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return -1;
  count = std::clamp<SANE_Int>(count, 0, 10000);
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
    if (d && d->name && std::strcmp(d->name, name) == 0) {
      *found = d;
      return i;
    }
  }
  return -1;
}

// Fixed-point words carry 16 fraction bits, so 1.5 is stored as 98304; other words are plain
// integers.
double ToDouble(const SANE_Option_Descriptor* d, SANE_Word w) {
  return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

SANE_Word FromDouble(const SANE_Option_Descriptor* d, double v) {
  return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

// The range of a numeric option, from its range or word list.
bool NumericRange(const SANE_Option_Descriptor* d, double& min, double& max, double& step) {
  if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) return false;
  if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
    min = ToDouble(d, d->constraint.range->min);
    max = ToDouble(d, d->constraint.range->max);
    // A quant of 0 means the device states no step; that and fractional steps are raised to 1.
    step = std::max(ToDouble(d, d->constraint.range->quant), 1.0);
    return max >= min;
  }
  if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
    // The first word is the length of the list and the values follow it, so 3, 100, 200, 300 gives
    // the range 100 to 300.
    const SANE_Int n = std::clamp<SANE_Int>(d->constraint.word_list[0], 0, kMaxListItems);
    if (n == 0) return false;
    min = max = ToDouble(d, d->constraint.word_list[1]);
    for (SANE_Int i = 1; i <= n; ++i) {
      min = std::min(min, ToDouble(d, d->constraint.word_list[i]));
      max = std::max(max, ToDouble(d, d->constraint.word_list[i]));
    }
    step = 1;
    return true;
  }
  return false;
}

std::vector<std::string> StringList(const SANE_Option_Descriptor* d) {
  std::vector<std::string> out;
  if (d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST || !d->constraint.string_list)
    return out;
  for (int i = 0; i < kMaxListItems && d->constraint.string_list[i]; ++i) out.emplace_back(d->constraint.string_list[i]);
  return out;
}

void SetNumber(SANE_Handle h, const char* name, double value) {
  const SANE_Option_Descriptor* d = nullptr;
  const int i = FindOption(h, name, &d);
  // An option that is missing, read-only or too small for a word is passed over silently, so a
  // scan goes on with the device's own value.
  if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size < SANE_Int(sizeof(SANE_Word))) return;
  SANE_Word w = FromDouble(d, value);
  sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
}

// Sets the first listed value that begins with one of the wanted texts.
void SetString(SANE_Handle h, const char* name, std::initializer_list<const char*> wanted) {
  const SANE_Option_Descriptor* d = nullptr;
  const int i = FindOption(h, name, &d);
  if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size <= 0) return;
  // The order of wanted decides, not the device's: each text is tried against the whole list
  // before the next one. Matching by beginning lets "ADF" also find "ADF Duplex".
  for (const char* w : wanted)
    for (const std::string& item : StringList(d))
      if (item.rfind(w, 0) == 0) {
        // The buffer is at least as long as the option's declared size, which the backend may read
        // in full; the zero fill ends the string.
        std::vector<char> value(size_t(std::max<SANE_Int>(d->size, SANE_Int(item.size() + 1))), 0);
        std::memcpy(value.data(), item.c_str(), item.size());
        sane_control_option(h, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        return;
      }
}

}  // namespace

TSaneScanSource::TSaneScanSource(std::string name, std::string vendor, std::string model)
    : name_(std::move(name)), vendor_(std::move(vendor)), model_(std::move(model)) {}

TSaneScanSource::~TSaneScanSource() {
  if (handle_) sane_close(handle_);
}

// A failed open leaves handle_ null, so the next call tries again.
bool TSaneScanSource::Open() const {
  if (handle_) return true;
  SANE_Handle h = nullptr;
  if (sane_open(name_.c_str(), &h) != SANE_STATUS_GOOD) return false;
  handle_ = h;
  return true;
}

TScanCaps TSaneScanSource::Caps() const {
  TScanCaps caps;
  caps.undefinedImageSize = false;
  if (!Open()) return caps;
  const SANE_Option_Descriptor* d = nullptr;
  double min, max, step;
  if (FindOption(handle_, SANE_NAME_SCAN_RESOLUTION, &d) >= 0 && NumericRange(d, min, max, step)) {
    caps.minResolution = min;
    caps.maxResolution = max;
    caps.resolutionStep = step;
  }
  // The largest right edge, in millimetres, serves as the width of the scan area in inches: 215.9
  // becomes 8.5.
  if (FindOption(handle_, SANE_NAME_SCAN_BR_X, &d) >= 0 && NumericRange(d, min, max, step))
    caps.physicalWidth = max / kMmPerInch;
  if (FindOption(handle_, SANE_NAME_SCAN_BR_Y, &d) >= 0 && NumericRange(d, min, max, step))
    caps.physicalHeight = max / kMmPerInch;
  if (FindOption(handle_, SANE_NAME_SCAN_MODE, &d) >= 0) {
    // The default modes give way only when the device has a mode option; listed names other than
    // these three are ignored.
    caps.modes.clear();
    for (const std::string& m : StringList(d)) {
      if (m == SANE_VALUE_SCAN_MODE_LINEART) caps.modes.push_back(kvsmLineart);
      if (m == SANE_VALUE_SCAN_MODE_GRAY) caps.modes.push_back(kvsmGray);
      if (m == SANE_VALUE_SCAN_MODE_COLOR) caps.modes.push_back(kvsmColor);
    }
  }
  const bool grey = std::find(caps.modes.begin(), caps.modes.end(), kvsmGray) != caps.modes.end();
  if (FindOption(handle_, SANE_NAME_BIT_DEPTH, &d) >= 0 && d->constraint_type == SANE_CONSTRAINT_WORD_LIST &&
      d->constraint.word_list) {
    // 1 is offered whatever the list says, and of the listed depths only 8 and 16 are added.
    caps.depths = {1};
    const SANE_Int n = std::clamp<SANE_Int>(d->constraint.word_list[0], 0, kMaxListItems);
    for (SANE_Int i = 1; i <= n; ++i)
      if (d->constraint.word_list[i] == 8 || d->constraint.word_list[i] == 16) caps.depths.push_back(d->constraint.word_list[i]);
    // A device without a lineart mode still offers lineart if it can scan grey at depth 1; Start
    // asks for it in that way.
    if (grey && std::find(caps.modes.begin(), caps.modes.end(), kvsmLineart) == caps.modes.end()) {
      for (SANE_Int i = 1; i <= n; ++i)
        if (d->constraint.word_list[i] == 1) caps.modes.insert(caps.modes.begin(), kvsmLineart);
    }
  }
  caps.hasFeeder = false;
  if (FindOption(handle_, SANE_NAME_SCAN_SOURCE, &d) >= 0)
    for (const std::string& s : StringList(d)) caps.hasFeeder = caps.hasFeeder || s.find("Feeder") != std::string::npos;
  return caps;
}

TScanStatus TSaneScanSource::Start(const TScanSettings& settings, TScanParameters& parameters) {
  if (!Open()) return kvssIoError;
  if (!inJob_) {
    // lineart is grey of one bit where the device has no lineart mode
    if (settings.mode == kvsmColor) SetString(handle_, SANE_NAME_SCAN_MODE, {SANE_VALUE_SCAN_MODE_COLOR});
    else if (settings.mode == kvsmGray) SetString(handle_, SANE_NAME_SCAN_MODE, {SANE_VALUE_SCAN_MODE_GRAY});
    else SetString(handle_, SANE_NAME_SCAN_MODE, {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY});
    // Setting one SANE option can change others, so depth follows mode, and each setter looks its
    // option up afresh instead of keeping a descriptor.
    SetNumber(handle_, SANE_NAME_BIT_DEPTH, settings.mode == kvsmLineart ? 1 : settings.depth);
    SetNumber(handle_, SANE_NAME_SCAN_RESOLUTION, settings.resolution);
    SetString(handle_, SANE_NAME_SCAN_SOURCE, settings.feeder ? std::initializer_list<const char*>{"Automatic Document Feeder", "ADF"}
                                                              : std::initializer_list<const char*>{"Flatbed"});
    // The frame is left, top, right, bottom in inches; an empty one leaves the device's scan area
    // as it is.
    if (settings.frame[2] > settings.frame[0] && settings.frame[3] > settings.frame[1]) {
      SetNumber(handle_, SANE_NAME_SCAN_TL_X, settings.frame[0] * kMmPerInch);
      SetNumber(handle_, SANE_NAME_SCAN_TL_Y, settings.frame[1] * kMmPerInch);
      SetNumber(handle_, SANE_NAME_SCAN_BR_X, settings.frame[2] * kMmPerInch);
      SetNumber(handle_, SANE_NAME_SCAN_BR_Y, settings.frame[3] * kMmPerInch);
    }
  }
  const SANE_Status status = sane_start(handle_);
  if (status != SANE_STATUS_GOOD) {
    // A failed start ends the job, also when it only means that the feeder is empty, so the next
    // Start sends its settings again.
    sane_cancel(handle_);
    inJob_ = false;
    return TScanStatus(status);
  }
  inJob_ = true;
  return ReadFrames(parameters);
}

// Reads every frame of the page; the three frames of a three-pass scan become one page of
// interleaved samples.
TScanStatus TSaneScanSource::ReadFrames(TScanParameters& parameters) {
  page_.clear();
  position_ = 0;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> chunk(64 * 1024);
  SANE_Parameters p{};
  for (int pass = 0;; ++pass) {
    // The caller has started the first frame; each further colour frame needs a sane_start of its
    // own.
    if (pass > 0) {
      const SANE_Status s = sane_start(handle_);
      if (s != SANE_STATUS_GOOD) return TScanStatus(s);
    }
    // Asked after sane_start, when SANE reports the values of the frame being read rather than an
    // estimate.
    if (sane_get_parameters(handle_, &p) != SANE_STATUS_GOOD || p.bytes_per_line <= 0 || p.pixels_per_line <= 0 ||
        (p.depth != 1 && p.depth != 8 && p.depth != 16))
      return kvssIoError;
    frame.clear();
    for (;;) {
      SANE_Int n = 0;
      const SANE_Status s = sane_read(handle_, chunk.data(), SANE_Int(chunk.size()), &n);
      if (s == SANE_STATUS_EOF) break;
      if (s != SANE_STATUS_GOOD) return TScanStatus(s);
      // Tested before the append, so a device that never ends its data gives kvssNoMem instead of
      // filling memory.
      if (frame.size() + size_t(std::max(n, 0)) > kMaxPage) return kvssNoMem;
      frame.insert(frame.end(), chunk.begin(), chunk.begin() + std::clamp<SANE_Int>(n, 0, SANE_Int(chunk.size())));
    }
    const bool single = p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB;
    if (single) {
      page_ = std::move(frame);
      parameters.color = p.format == SANE_FRAME_RGB;
      break;
    }
    // one colour of three: its samples go to their place
    const int c = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
    // One-bit samples give 0 bytes here and are refused, because the interleaving below moves
    // whole bytes.
    const size_t bytes = size_t(p.depth / 8);
    if (bytes == 0) return kvssIoError;
    if (page_.empty()) page_.assign(frame.size() * 3, 0);
    // The first frame fixes the page size; a longer later frame is cut to it, and a shorter one
    // leaves its missing samples 0.
    const size_t samples = std::min(frame.size(), page_.size() / 3) / bytes;
    // At depth 8, green sample 2 goes to byte (2 * 3 + 1) * 1 = 7; at depth 16 it fills bytes 14
    // and 15.
    for (size_t i = 0; i < samples; ++i) std::memcpy(&page_[(i * 3 + size_t(c)) * bytes], &frame[i * bytes], bytes);
    parameters.color = true;
    if (p.last_frame || pass >= 2) break;
  }
  parameters.depth = p.depth;
  parameters.pixelsPerLine = p.pixels_per_line;
  // A line of a three-pass frame holds one colour only, so 1000 bytes there make 3000 in the page.
  parameters.bytesPerLine = parameters.color && p.format != SANE_FRAME_RGB ? p.bytes_per_line * 3 : p.bytes_per_line;
  parameters.lines = p.lines;
  return kvssGood;
}

// A page of 150000 bytes read with maxLength 65536 comes as 65536, 65536 and 18928 bytes, then
// kvssEof. The job stays open after that, so Start can fetch the next page.
TScanStatus TSaneScanSource::Read(uint8_t* buffer, int32_t maxLength, int32_t& length) {
  length = 0;
  if (!inJob_) return kvssInval;
  if (position_ >= page_.size()) return kvssEof;
  const size_t n = std::min(page_.size() - position_, size_t(std::max(maxLength, 0)));
  std::memcpy(buffer, page_.data() + position_, n);
  position_ += n;
  length = int32_t(n);
  return kvssGood;
}

// True only when the device accepts the value. The first Start of a job still sets mode, depth,
// resolution and source from its own settings, over what was set here.
bool TSaneScanSource::SetOption(const std::string& name, const std::string& value) {
  if (!Open()) return false;
  const SANE_Option_Descriptor* d = nullptr;
  const int i = FindOption(handle_, name.c_str(), &d);
  if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size <= 0) return false;
  if (d->type == SANE_TYPE_STRING) {
    std::vector<char> text(size_t(std::max<SANE_Int>(d->size, SANE_Int(value.size() + 1))), 0);
    std::memcpy(text.data(), value.c_str(), value.size());
    return sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, text.data(), nullptr) == SANE_STATUS_GOOD;
  }
  if (d->size < SANE_Int(sizeof(SANE_Word))) return false;
  // For a switch, "true" and "1" turn it on and other text turns it off.
  SANE_Word w = d->type == SANE_TYPE_BOOL ? SANE_Word(value == "true" || value == "1") : FromDouble(d, std::stod(value));
  return sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

// The handle stays open for another job; clearing inJob_ makes Read refuse until then and the next
// Start send its settings.
void TSaneScanSource::Cancel() {
  if (handle_) sane_cancel(handle_);
  inJob_ = false;
  page_.clear();
}

void KVRegisterSaneSources() {
  static std::once_flag once;
  std::call_once(once, [] {
    Init();
    const SANE_Device** devices = nullptr;
    // This counts as the one run: after a failed listing, later calls register nothing.
    if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices) return;
    for (int i = 0; i < 1024 && devices[i]; ++i) {
      const SANE_Device* d = devices[i];
      if (!d->name) continue;
      // The texts are copied into strings because SANE's device list is valid only until the next
      // sane_get_devices or sane_exit.
      KVRegisterScanSource(std::make_shared<TSaneScanSource>(d->name, d->vendor ? d->vendor : "",
                                                             d->model ? d->model : d->name));
    }
  });
}

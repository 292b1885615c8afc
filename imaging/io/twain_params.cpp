/*
 * Holds a program's TWAIN settings and asks the scanner for its source list and capabilities only
 * when they are needed. List and capabilities are each cached behind a flag: the first use calls
 * the KVTW functions, and later uses answer from memory until the flag is cleared. Sources are
 * known by their index in the list, so the lookups by name fill the list first and turn the name
 * into an index. The scanner calls all pass Shared, which carries the loaded source manager from
 * one call to the next, and the owner's window.
 */
#include "imaging/io/twain_params.h"

#include <QWidget>
#include <algorithm>

#include "imaging/core/system_helpers.h"
#include "imaging/io/twain_acquire.h"

TKVTWainShared::TKVTWainShared() = default;
TKVTWainShared::~TKVTWainShared() = default;

// The pointers lead into this object and are good only while it lives. Assign pairs two of these
// vectors by position, so the order must be the same for each object.
std::vector<TKVList*> TKVTWSourceCaps::Lists() {
  return {&XResolution, &YResolution, &XScaling,   &YScaling,   &PixelType, &BitDepth,
          &Orientation, &Contrast,    &Brightness, &Threshold,  &Rotation,  &StandardSize};
}

TKVTWainParams::TKVTWainParams(TComponent* owner, bool multiImageOwner)
    : owner_(owner), multiImageOwner_(multiImageOwner) {
  SetDefaultParams();
}

// Runs before the members are destroyed, so Shared is still whole when its resources are released.
TKVTWainParams::~TKVTWainParams() { KVTW_FreeResources(Shared, OwnerWindow()); }

QWidget* TKVTWainParams::OwnerWindow() const { return owner_ ? KVFindHandle(owner_) : nullptr; }

// Clears both cache flags, so the next use asks the scanner again. Shared is left alone: a loaded
// source manager survives the reset.
void TKVTWainParams::SetDefaultParams() {
  sourceList_.clear();
  sourceListRead_ = false;
  capsRead_ = false;
  selectedSource_ = 0;
  ShowSourceUI = true;
  SkipNegotiation = false;
  LastResultCode = 0;
  LastResultText.clear();
  appVersionInfo_.clear();
  appManufacturer_.clear();
  appProductFamily_.clear();
  appProductName_.clear();
  TKVTWSourceCaps& c = caps_;
  for (TKVList* list : c.Lists()) list->Clear();
  c.Gamma = 2.2;
  c.PhysicalHeight = c.PhysicalWidth = 0;
  c.FeederEnabled = c.DuplexEnabled = c.AutoFeed = multiImageOwner_;
  c.Indicators = true;
  std::fill(std::begin(c.AcquireFrame), std::end(c.AcquireFrame), 0.0);
  c.BufferedTransfer = c.UseMemoryHandle = true;
  c.FileTransfer = c.AcquireFrameEnabled = c.UndefinedImageSize = false;
  c.AutoDeskew = c.AutoBorderDetection = c.AutoBright = c.AutoRotate = false;
  c.Filter = kvtwUndefined;
}

// The owner, Shared and the last result stay this object's own; resources are not passed between
// two records.
void TKVTWainParams::Assign(const TKVTWainParams& source) {
  if (&source == this) return;
  ShowSourceUI = source.ShowSourceUI;
  SkipNegotiation = source.SkipNegotiation;
  selectedSource_ = source.selectedSource_;
  sourceListRead_ = source.sourceListRead_;
  sourceList_ = source.sourceList_;
  TKVTWSourceCaps& c = caps_;
  const TKVTWSourceCaps& s = source.caps_;
  std::vector<TKVList*> mine = c.Lists();
  // Lists() has no const form; the cast serves only to get the source's lists as the right-hand
  // side of the copy.
  std::vector<TKVList*> theirs = const_cast<TKVTWSourceCaps&>(s).Lists();
  for (size_t i = 0; i < mine.size(); ++i) mine[i]->Assign(theirs[i]);
  c.Gamma = s.Gamma;
  c.PhysicalHeight = s.PhysicalHeight;
  c.PhysicalWidth = s.PhysicalWidth;
  c.FeederEnabled = s.FeederEnabled;
  c.Indicators = s.Indicators;
  std::copy(std::begin(s.AcquireFrame), std::end(s.AcquireFrame), std::begin(c.AcquireFrame));
  c.BufferedTransfer = s.BufferedTransfer;
  c.UseMemoryHandle = s.UseMemoryHandle;
  c.FileTransfer = s.FileTransfer;
  c.DuplexEnabled = s.DuplexEnabled;
  c.AcquireFrameEnabled = s.AcquireFrameEnabled;
  c.UndefinedImageSize = s.UndefinedImageSize;
  c.AutoFeed = s.AutoFeed;
  c.AutoDeskew = s.AutoDeskew;
  c.AutoBorderDetection = s.AutoBorderDetection;
  c.AutoBright = s.AutoBright;
  c.AutoRotate = s.AutoRotate;
  c.Filter = s.Filter;
  appVersionInfo_ = source.appVersionInfo_;
  appManufacturer_ = source.appManufacturer_;
  appProductFamily_ = source.appProductFamily_;
  appProductName_ = source.appProductName_;
}

void TKVTWainParams::FreeResources() { KVTW_FreeResources(Shared, OwnerWindow()); }

void TKVTWainParams::FillSourceListData() {
  if (sourceListRead_) return;
  sourceList_.clear();
  KVTW_GetSourceList(sourceList_, Shared, OwnerWindow());
  // An empty list counts as read too, so a system without sources is not searched again at each
  // call.
  sourceListRead_ = true;
}

int32_t TKVTWainParams::SourceCount() {
  FillSourceListData();
  return int32_t(sourceList_.size());
}

std::string TKVTWainParams::SourceName(int32_t index) {
  FillSourceListData();
  if (index < 0 || index >= int32_t(sourceList_.size())) return {};
  const char* name = sourceList_[size_t(index)].ProductName;
  // The length is bounded by the field's size, so a name that fills it without a terminating zero
  // is not read past its end.
  return std::string(name, strnlen(name, sizeof(TW_STR32)));
}

namespace {

// name is a case-insensitive prefix of product.
bool PrefixMatch(const std::string& product, const std::string& name) {
  // Must come first: std::equal walks the whole of name and would run past a shorter product.
  // "flat" matches "Flatbed 2", "bed" does not.
  if (name.size() > product.size()) return false;
  // The cast to uint8_t matters for letters above 127: std::tolower is undefined for negative
  // values.
  return std::equal(name.begin(), name.end(), product.begin(),
                    [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

}  // namespace

// The first match in list order wins, so a short name may fit several sources. False leaves the
// selection as it was.
bool TKVTWainParams::SelectSourceByName(const std::string& name) {
  FillSourceListData();
  for (int32_t i = 0; i < int32_t(sourceList_.size()); ++i)
    if (PrefixMatch(SourceName(i), name)) {
      if (i != selectedSource_) SetSelectedSource(i);
      return true;
    }
  return false;
}

void TKVTWainParams::SetSelectedSource(int32_t index) {
  if (index == selectedSource_) return;
  selectedSource_ = index;
  // The flag must fall before the call below, which would otherwise return at once and keep the
  // former source's values.
  capsRead_ = false;
  FillCapabilities();
}

int32_t TKVTWainParams::GetDefaultSource() {
  FillSourceListData();
  const std::string name = KVTW_GetDefaultSource(Shared, OwnerWindow());
  for (int32_t i = 0; i < int32_t(sourceList_.size()); ++i)
    if (PrefixMatch(SourceName(i), name)) return i;
  // Index 0 also stands for "no match" and for an empty list, so it is no proof that a source
  // exists.
  return 0;
}

void TKVTWainParams::FillCapabilities() {
  if (capsRead_) return;
  KVTW_GetCapabilities(*this, caps_, false, OwnerWindow(), Shared);
  // Set whatever the call returned, so a source that fails is not asked again at each access.
  // GetFromScanner asks again regardless of the flag and reports the result.
  capsRead_ = true;
}

bool TKVTWainParams::GetFromScanner() {
  const bool result = KVTW_GetCapabilities(*this, caps_, false, OwnerWindow(), Shared);
  capsRead_ = true;
  return result;
}

bool TKVTWainParams::Update() {
  const bool result = KVTW_GetCapabilities(*this, caps_, true, OwnerWindow(), Shared);
  capsRead_ = true;
  return result;
}

TKVTWSourceCaps& TKVTWainParams::Capabilities() {
  FillCapabilities();
  return caps_;
}

double TKVTWainParams::GetAcquireFrame(int32_t index) {
  if (index < 0 || index > 3) return 0;
  // Goes through Capabilities(), so a first read may contact the scanner; SetAcquireFrame only
  // stores the value, which Update then sends.
  return Capabilities().AcquireFrame[index];
}

void TKVTWainParams::SetAcquireFrame(int32_t index, double value) {
  if (index >= 0 && index <= 3) caps_.AcquireFrame[index] = value;
}

void TKVTWainParams::SetLogFile(const std::string& name) { KVTW_SetLogFile(name); }

std::string TKVTWainParams::GetLogFile() { return KVTW_GetLogFile(); }

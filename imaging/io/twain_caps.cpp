// Capability containers, negotiation before enabling a source, and reading every capability.
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/io/twain_internal.h"
#include "platform/global_block.h"

namespace kvtw {
namespace {

// Returns the byte width of a TWAIN item type. Zero marks a type this code cannot read; Parse
// refuses such a container before using the width as a divisor.
int32_t ItemSize(TW_UINT16 type) {
  switch (type) {
    case 0: case 3: return 1;  // INT8, UINT8
    case TWTY_INT16: case TWTY_UINT16: case TWTY_BOOL: return 2;
    case TWTY_INT32: case TWTY_UINT32: case TWTY_FIX32: return 4;
    default: return 0;
  }
}

// An item as a double: FIX32 by its value, signed types sign-extended.
double ItemValue(const uint8_t* p, TW_UINT16 type) {
  switch (type) {
    case 0: return int8_t(p[0]);
    case 3: return p[0];
    case TWTY_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case TWTY_UINT16: case TWTY_BOOL: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case TWTY_INT32: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case TWTY_FIX32: { TW_FIX32 f; std::memcpy(&f, p, 4); return KVFix32ToDouble(f); }
    // Parse has already refused types of unknown width, so UINT32 is what arrives here. Items are
    // copied with memcpy because nothing guarantees their alignment inside the block.
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

using TContainer = TKVTWContainer;

// Fills out from a raw container after checking each size against the block, since the counts come
// from the source. Items are appended and fields a kind lacks are left alone, so callers must pass
// a fresh container. A refused block may still have set con and type.
bool Parse(TW_UINT16 con, const GlobalBlock* block, TContainer& out) {
  if (!block) return false;
  const uint8_t* p = block->Data();
  const int64_t size = block->Size();
  if (size < 2) return false;
  TW_UINT16 type;
  std::memcpy(&type, p, 2);
  const int64_t item = ItemSize(type);
  if (item == 0) return false;
  out.con = con;
  out.type = type;
  if (con == TWON_ONEVALUE) {
    // The check covers the bytes the type really uses, so a block that ends right after a 2-byte
    // item is accepted although TW_ONEVALUE declares a 4-byte one.
    if (size < int64_t(offsetof(TW_ONEVALUE, Item)) + item) return false;
    out.current = ItemValue(p + offsetof(TW_ONEVALUE, Item), type);
    out.items = {out.current};
    return true;
  }
  if (con == TWON_RANGE) {
    if (size < int64_t(sizeof(TW_RANGE))) return false;
    TW_RANGE r;
    std::memcpy(&r, p, sizeof r);
    // Range fields are 32 bits wide whatever the item type. Reading a narrower type from the start
    // of the field takes its low-order bytes on a little-endian machine.
    auto value = [&](TW_UINT32 bits) { return ItemValue(reinterpret_cast<const uint8_t*>(&bits), type); };
    out.min = value(r.MinValue);
    out.max = value(r.MaxValue);
    out.step = value(r.StepSize);
    out.current = value(r.CurrentValue);
    // A range leaves items empty; readers must use min, max, step and current instead.
    return true;
  }
  int64_t header;
  TW_UINT32 count, currentIndex = 0;
  if (con == TWON_ENUMERATION) {
    header = offsetof(TW_ENUMERATION, ItemList);
    if (size < header) return false;
    TW_ENUMERATION e;
    std::memcpy(&e, p, size_t(header));
    count = e.NumItems;
    currentIndex = e.CurrentIndex;
    // Keeps the lookup of the current item below in bounds. It also refuses an empty enumeration,
    // because index 0 is not below count 0, whereas an empty array passes.
    if (currentIndex >= count) return false;
  } else if (con == TWON_ARRAY) {
    header = offsetof(TW_ARRAY, ItemList);
    if (size < header) return false;
    TW_ARRAY a;
    std::memcpy(&a, p, size_t(header));
    count = a.NumItems;
  } else {
    return false;
  }
  // Dividing the space left avoids multiplying a count supplied by the source. With 10 bytes after
  // the header and 4-byte items, 10 / 4 gives 2, so a count of 2 passes and 3 is refused.
  if (int64_t(count) > (size - header) / item) return false;
  for (TW_UINT32 i = 0; i < count; ++i) out.items.push_back(ItemValue(p + header + i * item, type));
  if (con == TWON_ENUMERATION) out.current = out.items[currentIndex];
  return true;
}

// GET of one capability; false when the source refused it or the answer does not hold.
bool Get(TKVTWainAcquisition& a, TW_UINT16 cap, TContainer& out) {
  Log("GetCapability : $" + Hex4(cap));
  TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
  bool ok = DSCall(a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c);
  // Takes ownership of the container the source allocated, before the result is examined, so it is
  // released on the failure paths too.
  std::unique_ptr<GlobalBlock> block(c.hContainer);
  ok = ok && Parse(c.ConType, block.get(), out);
  Log(ok ? "  GetCapability : Ok" : "  GetCapability : FAILED!");
  return ok;
}

// Sends a container the caller still owns; the block must outlive the call, which the local blocks
// in the setters below do.
bool Set(TKVTWainAcquisition& a, TW_UINT16 cap, TW_UINT16 con, GlobalBlock& block) {
  TW_CAPABILITY c{cap, con, &block};
  return DSCall(a, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
}

GlobalBlock OneValue(TW_UINT16 type, TW_UINT32 item) {
  GlobalBlock b(sizeof(TW_ONEVALUE));
  TW_ONEVALUE v{type, item};
  std::memcpy(b.Data(), &v, sizeof v);
  return b;
}

// Builds an enumeration whose current is an index into items, not a value. The header is copied
// without the placeholder item of the struct, and the real items follow directly after it.
GlobalBlock Enumeration(TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current) {
  const size_t header = offsetof(TW_ENUMERATION, ItemList), item = size_t(ItemSize(type));
  GlobalBlock b(int64_t(header + item * items.size()));
  TW_ENUMERATION e{type, TW_UINT32(items.size()), current, 0, {0}};
  std::memcpy(b.Data(), &e, header);
  // Copies the leading bytes of each 32-bit value, which on a little-endian machine are its
  // low-order ones: the 16-bit item 2 is stored as 02 00.
  for (size_t i = 0; i < items.size(); ++i) std::memcpy(b.Data() + header + i * item, &items[i], item);
  return b;
}

// Hands ok back unchanged so that a setter can log and return its outcome in one expression.
bool Logged(const char* routine, bool ok) {
  Log(std::string("  ") + routine + (ok ? " : ok" : " : FAILED!"));
  return ok;
}

bool SetBool(TKVTWainAcquisition& a, TW_UINT16 cap, bool value) {
  Log("SetOnBoolCapability");
  TContainer c;
  // The GET serves as a probe: a capability the source does not answer is never sent. The value
  // read is not compared, so a setting that already matches is sent again.
  if (!Get(a, cap, c)) return Logged("SetOnBoolCapability", false);
  GlobalBlock b = OneValue(TWTY_BOOL, value ? 1 : 0);
  return Logged("SetOnBoolCapability", Set(a, cap, TWON_ONEVALUE, b));
}

bool SetUint16(TKVTWainAcquisition& a, TW_UINT16 cap, TW_UINT16 value) {
  Log("SetOneUINT16Capability");
  TContainer c;
  if (!Get(a, cap, c)) return Logged("SetOneUINT16Capability", false);
  GlobalBlock b = OneValue(TWTY_UINT16, value);
  return Logged("SetOneUINT16Capability", Set(a, cap, TWON_ONEVALUE, b));
}

// Sends what the list's change marks name. The allowed items go first and the current value after
// them, as a separate ONEVALUE. The result is that of the last SET made; with no marks nothing is
// sent, and true merely means that the source answered the probe.
bool SetIntegers(TKVTWainAcquisition& a, TW_UINT16 cap, const TKVIntegerList& list) {
  Log("SetIntegerAsUINT16Capability");
  TContainer c;
  if (!Get(a, cap, c)) return Logged("SetIntegerAsUINT16Capability", false);
  bool result = true;
  if (list.GetChanges().Contains(kvlItems)) {
    std::vector<TW_UINT32> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(TW_UINT16(list.GetItem(i)));
    GlobalBlock b = Enumeration(TWTY_UINT16, items, TW_UINT32(list.IndexOf(list.GetCurrentValue())));
    result = Set(a, cap, TWON_ENUMERATION, b);
  }
  if (list.GetChanges().Contains(kvlCurrentValue)) {
    GlobalBlock b = OneValue(TWTY_UINT16, TW_UINT16(list.GetCurrentValue()));
    result = Set(a, cap, TWON_ONEVALUE, b);
  }
  return Logged("SetIntegerAsUINT16Capability", result);
}

// Packs a value as the raw 32 bits of a FIX32, so that the same container builders serve integers
// and fractions.
TW_UINT32 Fix(double v) { return KVFix32Bits(KVDoubleToFix32(v)); }

// The FIX32 counterpart of SetIntegers, with a range as a third form. Items, current value and
// range are sent in that order, each if marked, and the last one sent decides the result.
bool SetDoubles(TKVTWainAcquisition& a, TW_UINT16 cap, const TKVDoubleList& list) {
  Log("SetDoubleAsFIX32Capability");
  TContainer c;
  if (!Get(a, cap, c)) return Logged("SetDoubleAsFIX32Capability", false);
  bool result = true;
  if (list.GetChanges().Contains(kvlItems)) {
    std::vector<TW_UINT32> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(Fix(list.GetItem(i)));
    GlobalBlock b = Enumeration(TWTY_FIX32, items, TW_UINT32(list.IndexOf(list.GetCurrentValue())));
    result = Set(a, cap, TWON_ENUMERATION, b);
  }
  if (list.GetChanges().Contains(kvlCurrentValue)) {
    GlobalBlock b = OneValue(TWTY_FIX32, Fix(list.GetCurrentValue()));
    result = Set(a, cap, TWON_ONEVALUE, b);
  }
  if (list.GetChanges().Contains(kvlRange)) {
    GlobalBlock b(sizeof(TW_RANGE));
    TW_RANGE r{TWTY_FIX32, Fix(list.GetRangeMin()), Fix(list.GetRangeMax()), Fix(list.GetRangeStep()), 0,
               Fix(list.GetCurrentValue())};
    std::memcpy(b.Data(), &r, sizeof r);
    result = Set(a, cap, TWON_RANGE, b);
  }
  return Logged("SetDoubleAsFIX32Capability", result);
}

// Replaces the list with the source's answer. The list is cleared first, so a failed read leaves
// it without its old items and the caller must supply any default.
template <typename List>
bool ReadList(TKVTWainAcquisition& a, TW_UINT16 cap, List& list) {
  list.Clear();
  TContainer c;
  if (!Get(a, cap, c)) return false;
  using T = decltype(list.GetItem(0));
  // Integer lists round to the nearest value rather than truncate, so 299.99 becomes 300 and not
  // 299.
  auto value = [](double v) { return std::is_integral_v<T> ? T(std::lround(v)) : T(v); };
  if (c.con == TWON_RANGE) {
    list.SetRangeMin(value(c.min));
    list.SetRangeMax(value(c.max));
    list.SetRangeStep(value(c.step));
    list.SetCurrentValue(value(c.current));
    return true;
  }
  // A single negative resolution cannot be used, so 300 stands in for both the item and the
  // current value.
  if (c.con == TWON_ONEVALUE && (cap == ICAP_XRESOLUTION || cap == ICAP_YRESOLUTION) && c.current < 0) {
    c.current = 300;
    c.items = {300};
  }
  for (double v : c.items) list.Add(value(v));
  // Arrays carry no current value in TWAIN, so there is none to pass on.
  if (c.con != TWON_ARRAY) list.SetCurrentValue(value(c.current));
  return true;
}

// Accepts a ONEVALUE answer alone; an enumeration or range counts as a failure, and value then
// stays untouched.
bool ReadOne(TKVTWainAcquisition& a, TW_UINT16 cap, double& value) {
  TContainer c;
  if (!Get(a, cap, c) || c.con != TWON_ONEVALUE) return false;
  value = c.current;
  return true;
}

bool ReadBool(TKVTWainAcquisition& a, TW_UINT16 cap, bool fallback) {
  double v;
  return ReadOne(a, cap, v) ? v != 0 : fallback;
}

double ReadDouble(TKVTWainAcquisition& a, TW_UINT16 cap, double fallback, const char* routine) {
  Log(routine);
  double v;
  const bool ok = ReadOne(a, cap, v);
  Logged(routine, ok);
  return ok ? v : fallback;
}

// Fills frame in the order left, top, right, bottom, the order SetFrame expects. On failure the
// caller's numbers are kept.
bool GetFrame(TKVTWainAcquisition& a, double frame[4]) {
  Log("GetAcquireFrame");
  TW_IMAGELAYOUT layout{};
  const bool ok = DSCall(a, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout);
  if (ok) {
    frame[0] = KVFix32ToDouble(layout.Frame.Left);
    frame[1] = KVFix32ToDouble(layout.Frame.Top);
    frame[2] = KVFix32ToDouble(layout.Frame.Right);
    frame[3] = KVFix32ToDouble(layout.Frame.Bottom);
  }
  return Logged("GetAcquireFrame", ok);
}

bool SetFrame(TKVTWainAcquisition& a, const double frame[4]) {
  Log("SetAcquireFrame");
  TW_IMAGELAYOUT layout{};
  layout.Frame = TW_FRAME{KVDoubleToFix32(frame[0]), KVDoubleToFix32(frame[1]), KVDoubleToFix32(frame[2]),
                          KVDoubleToFix32(frame[3])};
  return Logged("SetAcquireFrame", DSCall(a, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout));
}

void Sending(const char* what) { Log(std::string("  KVTW_SetCapabilities : ") + what); }

// TWAIN expresses resolutions, physical sizes and frames in the current unit, so this must run
// before any of them is read or sent. A source that refuses inches is not treated as an error.
void UnitsToInches(TKVTWainAcquisition& a) {
  TContainer c;
  if (Get(a, ICAP_UNITS, c) && c.current != TWUN_INCHES) {
    Sending("ICAP_UNITS");
    SetUint16(a, ICAP_UNITS, TWUN_INCHES);
  }
}

}  // namespace

// Formats the low 16 bits as four digits, filling from the right; higher bits are dropped, so
// 0x12ABC gives 2ABC.
std::string Hex4(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 0xF];
  return s;
}

// Negotiates the settings in the acquisition's caps with the source, and settles a.mode and
// a.invert1Bit from the answers. Most refusals are logged and passed over; the pixel type, planar
// and transfer mechanism results decide whether memory transfer survives.
void SetCapabilities(TKVTWainAcquisition& a) {
  Log("KVTW_SetCapabilities");
  TKVTWSourceCaps& caps = a.params->Caps();
  if (a.params->SkipNegotiation) {
    // Without negotiation the requested mode is replaced by 2, and none of the settings in caps is
    // sent.
    a.mode = 2;
    Log("  KVTW_SetCapabilities : end");
    return;
  }
  UnitsToInches(a);
  Sending("ICAP_PIXELFLAVOR");
  SetUint16(a, ICAP_PIXELFLAVOR, TWPF_CHOCOLATE);
  TContainer flavor;
  // Reads the flavor back, because the source may have refused the request. If it still reports
  // vanilla, 1-bit pages need inverting; no answer counts as no inversion.
  a.invert1Bit = Get(a, ICAP_PIXELFLAVOR, flavor) && flavor.current == TWPF_VANILLA;
  if (caps.UndefinedImageSize) {
    Sending("ICAP_UNDEFINEDIMAGESIZE");
    SetBool(a, ICAP_UNDEFINEDIMAGESIZE, true);
  }
  const std::pair<TW_UINT16, TKVDoubleList*> tones[] = {{ICAP_CONTRAST, &caps.Contrast},
                                                        {ICAP_BRIGHTNESS, &caps.Brightness},
                                                        {ICAP_THRESHOLD, &caps.Threshold},
                                                        {ICAP_ROTATION, &caps.Rotation}};
  for (auto [cap, list] : tones)
    if (!list->GetChanges().Empty()) SetDoubles(a, cap, *list);
  // Pixel types numbered above RGB are lowered to RGB before being offered.
  if (caps.PixelType.GetCurrentValue() > TWPT_RGB) caps.PixelType.SetCurrentValue(TWPT_RGB);
  Sending("ICAP_PIXELTYPE");
  bool accepted = SetIntegers(a, ICAP_PIXELTYPE, caps.PixelType);
  // Bit depth follows the pixel type because in TWAIN the depths on offer depend on the current
  // type.
  if (!caps.BitDepth.GetChanges().Empty()) {
    Sending("ICAP_BITDEPTH");
    SetIntegers(a, ICAP_BITDEPTH, caps.BitDepth);
  }
  const std::pair<TW_UINT16, TKVDoubleList*> sizes[] = {{ICAP_XRESOLUTION, &caps.XResolution},
                                                        {ICAP_YRESOLUTION, &caps.YResolution},
                                                        {ICAP_XSCALING, &caps.XScaling},
                                                        {ICAP_YSCALING, &caps.YScaling}};
  const char* names[] = {"ICAP_XRESOLUTION", "ICAP_YRESOLUTION", "ICAP_XSCALING", "ICAP_YSCALING"};
  for (size_t i = 0; i < 4; ++i)
    if (!sizes[i].second->GetChanges().Empty()) {
      Sending(names[i]);
      SetDoubles(a, sizes[i].first, *sizes[i].second);
    }
  TContainer planar;
  // Planar color would deliver separate channel planes, so RGB needs chunky data. A refusal clears
  // accepted, which rules out memory transfer below.
  if (Get(a, ICAP_PLANARCHUNKY, planar) && planar.current != TWPC_CHUNKY && accepted &&
      caps.PixelType.GetCurrentValue() == TWPT_RGB) {
    Sending("ICAP_PLANARCHUNKY");
    accepted = SetUint16(a, ICAP_PLANARCHUNKY, TWPC_CHUNKY);
  }
  // Mode 1 survives if the source lists memory transfer, accepts it, and then reports it as
  // current. Failing any of these, or an earlier refusal, the mode drops to 0. Mode 2 is left as
  // it is.
  if (a.mode == 1 && accepted) {
    TContainer mech;
    bool memory = false;
    if (Get(a, ICAP_XFERMECH, mech) && std::find(mech.items.begin(), mech.items.end(), TWSX_MEMORY) != mech.items.end()) {
      Sending("TWSX_MEMORY - ICAP_XFERMECH");
      memory = SetUint16(a, ICAP_XFERMECH, TWSX_MEMORY) && Get(a, ICAP_XFERMECH, mech) && mech.current == TWSX_MEMORY;
    }
    if (!memory) a.mode = 0;
  } else if (a.mode != 2) {
    a.mode = 0;
  }
  Sending("CAP_FEEDERENABLED");
  // The feeder state is sent whether on or off, unlike the automatic features below, where an off
  // setting sends nothing and leaves the source's own state in force.
  SetBool(a, CAP_FEEDERENABLED, caps.FeederEnabled);
  const std::pair<TW_UINT16, bool> autos[] = {{CAP_AUTOFEED, caps.AutoFeed},
                                              {ICAP_AUTOMATICDESKEW, caps.AutoDeskew},
                                              {ICAP_AUTOMATICBORDERDETECTION, caps.AutoBorderDetection},
                                              {ICAP_AUTOBRIGHT, caps.AutoBright},
                                              {ICAP_AUTOMATICROTATE, caps.AutoRotate}};
  for (auto [cap, on] : autos)
    if (on) SetBool(a, cap, true);
  if (caps.Filter != kvtwUndefined) {
    Sending("ICAP_FILTER");
    // Caps filters are one above the TWAIN numbers, leaving room for the undefined value: 1 is
    // sent as 0. ReadCapabilities adds the one back.
    SetUint16(a, ICAP_FILTER, TW_UINT16(caps.Filter - 1));
  }
  if (!caps.StandardSize.GetChanges().Empty()) {
    Sending("ICAP_SUPPORTEDSIZES");
    SetIntegers(a, ICAP_SUPPORTEDSIZES, caps.StandardSize);
  }
  if (!caps.Orientation.GetChanges().Empty()) {
    Sending("ICAP_ORIENTATION");
    SetIntegers(a, ICAP_ORIENTATION, caps.Orientation);
  }
  Sending("CAP_INDICATORS");
  SetBool(a, CAP_INDICATORS, caps.Indicators);
  Sending("CAP_DUPLEXENABLED");
  SetBool(a, CAP_DUPLEXENABLED, caps.DuplexEnabled);
  // Comes after the standard size and orientation, so an explicit frame is the last area request
  // the source receives.
  if (caps.AcquireFrameEnabled) {
    Sending("SETACQUIREFRAME");
    SetFrame(a, caps.AcquireFrame);
  }
  Log("  KVTW_SetCapabilities : end");
}

// Loads caps from the source. The change marks are saved first and settled at the end, since they
// decide what SetCapabilities sends later. When negotiation is skipped, the two resolutions are
// read in the source's present units and the other settings keep their values.
void ReadCapabilities(TKVTWainAcquisition& a, TKVTWSourceCaps& caps, bool setFirst) {
  std::vector<TKVListChanges> marks;
  for (TKVList* list : caps.Lists()) marks.push_back(list->GetChanges());
  const bool skip = a.params->SkipNegotiation;
  if (!skip) UnitsToInches(a);
  ReadList(a, ICAP_XRESOLUTION, caps.XResolution);
  ReadList(a, ICAP_YRESOLUTION, caps.YResolution);
  if (skip) return;
  // A source that does not answer for scaling gets the single choice 1.0, that is, no scaling.
  for (auto [cap, list] : {std::pair{ICAP_XSCALING, &caps.XScaling}, std::pair{ICAP_YSCALING, &caps.YScaling}})
    if (!ReadList(a, cap, *list)) {
      list->Clear();
      list->Add(1.0);
    }
  ReadList(a, ICAP_CONTRAST, caps.Contrast);
  ReadList(a, ICAP_BRIGHTNESS, caps.Brightness);
  ReadList(a, ICAP_THRESHOLD, caps.Threshold);
  ReadList(a, ICAP_ROTATION, caps.Rotation);
  ReadList(a, ICAP_PIXELTYPE, caps.PixelType);
  ReadList(a, ICAP_BITDEPTH, caps.BitDepth);
  caps.Gamma = ReadDouble(a, ICAP_GAMMA, 2.2, "GetFix32asDouble");
  caps.PhysicalHeight = ReadDouble(a, ICAP_PHYSICALHEIGHT, 0, "GetFix32asDouble");
  caps.PhysicalWidth = ReadDouble(a, ICAP_PHYSICALWIDTH, 0, "GetFix32asDouble");
  caps.FeederEnabled = ReadBool(a, CAP_FEEDERENABLED, false);
  caps.AutoFeed = ReadBool(a, CAP_AUTOFEED, false);
  caps.AutoDeskew = ReadBool(a, ICAP_AUTOMATICDESKEW, false);
  caps.AutoBorderDetection = ReadBool(a, ICAP_AUTOMATICBORDERDETECTION, false);
  caps.AutoBright = ReadBool(a, ICAP_AUTOBRIGHT, false);
  caps.AutoRotate = ReadBool(a, ICAP_AUTOMATICROTATE, false);
  // The fallback -1 lies outside 0 to 8, so no answer and an unknown filter both end as undefined.
  // A valid 0 becomes 1 and 8 becomes 9.
  const double filter = ReadDouble(a, ICAP_FILTER, -1, "GetUINT16asInteger");
  caps.Filter = filter >= 0 && filter <= 8 ? TKVTWFilter(int(filter) + 1) : kvtwUndefined;
  caps.FeederLoaded = ReadBool(a, CAP_FEEDERLOADED, false);
  caps.PaperDetectable = ReadBool(a, CAP_PAPERDETECTABLE, false);
  caps.DuplexEnabled = ReadBool(a, CAP_DUPLEXENABLED, false);
  // CAP_DUPLEX reports a kind of duplex rather than a yes or no; any nonzero kind counts as
  // support.
  caps.DuplexSupported = ReadBool(a, CAP_DUPLEX, false);
  if (!ReadList(a, ICAP_ORIENTATION, caps.Orientation)) {
    caps.Orientation.Clear();
    caps.Orientation.Add(0);
  }
  ReadList(a, ICAP_SUPPORTEDSIZES, caps.StandardSize);
  // Without an answer, indicators are taken as shown, unlike the other switches, which fall back
  // to off.
  caps.Indicators = ReadBool(a, CAP_INDICATORS, true);
  if (caps.AcquireFrameEnabled) GetFrame(a, caps.AcquireFrame);
  std::vector<TKVList*> lists = caps.Lists();
  // With setFirst the marks from before the read return, so the caller's pending changes still
  // count as changes; otherwise they are cleared and the values just read are not sent back as
  // edits. The pairing by index relies on Lists() giving the same order both times.
  for (size_t i = 0; i < lists.size(); ++i) lists[i]->SetChanges(setFirst ? marks[i] : TKVListChanges());
}

}  // namespace kvtw

bool KVTW_ParseContainer(TW_UINT16 con, const GlobalBlock* block, TKVTWContainer& out) {
  // Clears leftovers from an earlier use, since Parse appends items and fills just the fields its
  // container kind has.
  out = TKVTWContainer{};
  return kvtw::Parse(con, block, out);
}

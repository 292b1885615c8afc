/*
 * Plays both TWAIN roles inside the process: the source manager that applications open, and the
 * data sources, each driving a TScanSource device. KVDSM_Entry sends a call with a destination to
 * SourceCall and handles the others as manager calls. An opened source moves between states 4
 * (open), 5 (enabled), 6 (page ready) and 7 (page being or just transferred), and an application
 * can set capabilities and the frame only in 4. The reason for a failure waits in a condition that
 * a status call reads and clears. The shared manager has no lock, so calls must not overlap.
 */
#include "platform/twain_source_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/global_block.h"
#include "platform/scan_source.h"

namespace {

// ---- containers ----

int32_t ItemSize(TW_UINT16 type) {
  // Zero marks a type that cannot be carried; RequestedValue turns such containers down before
  // reading an item.
  switch (type) {
    case 0: case 3: return 1;
    case TWTY_INT16: case TWTY_UINT16: case TWTY_BOOL: return 2;
    case TWTY_INT32: case TWTY_UINT32: case TWTY_FIX32: return 4;
    default: return 0;
  }
}

// One capability's type, container and values. Values are raw 32-bit items, FIX32 ones as their
// bits; items serves enumerations, and min, max and step serve ranges.
struct TCap {
  TW_UINT16 type = TWTY_UINT16;
  TW_UINT16 con = TWON_ONEVALUE;  // what GET answers
  std::vector<TW_UINT32> items;   // enumeration
  TW_UINT32 current = 0, deflt = 0, min = 0, max = 0, step = 1;
  bool readOnly = false;
  bool Allows(TW_UINT32 v) const {
    if (con == TWON_ENUMERATION) return std::find(items.begin(), items.end(), v) != items.end();
    if (con == TWON_RANGE) {
      // FIX32 bits carry the fraction in the high half, so 100.5 (0x80000064) would compare above
      // 200 (0xC8) as an integer. Only the bounds are checked, not the step.
      if (type == TWTY_FIX32) {
        const double d = KVFix32ToDouble(KVFix32FromBits(v));
        return d >= KVFix32ToDouble(KVFix32FromBits(min)) && d <= KVFix32ToDouble(KVFix32FromBits(max));
      }
      return v >= min && v <= max;
    }
    return true;
  }
};

void PutItem(uint8_t* p, TW_UINT16 type, TW_UINT32 v) {
  const int32_t n = ItemSize(type);
  std::memcpy(p, &v, size_t(n));  // little-endian: the low bytes
}

TW_UINT32 GetItem(const uint8_t* p, TW_UINT16 type) {
  // Narrow items leave the high bytes zero, so a TWTY_INT16 of -1 reads as 0xFFFF, not
  // sign-extended.
  TW_UINT32 v = 0;
  std::memcpy(&v, p, size_t(ItemSize(type)));
  return v;
}

// Builds the block a GET hands out. No pointer to it is kept here, so the receiver has to free it.
GlobalBlock* Container(const TCap& c) {
  const int32_t size = ItemSize(c.type);
  if (c.con == TWON_ENUMERATION) {
    auto* b = new GlobalBlock(int64_t(offsetof(TW_ENUMERATION, ItemList)) + size * int64_t(c.items.size()));
    auto* e = reinterpret_cast<TW_ENUMERATION*>(b->Data());
    e->ItemType = c.type;
    e->NumItems = TW_UINT32(c.items.size());
    // The current and default values should be among the items: one that is missing gives an index
    // equal to NumItems, just past the list.
    e->CurrentIndex = TW_UINT32(std::find(c.items.begin(), c.items.end(), c.current) - c.items.begin());
    e->DefaultIndex = TW_UINT32(std::find(c.items.begin(), c.items.end(), c.deflt) - c.items.begin());
    for (size_t i = 0; i < c.items.size(); ++i) PutItem(b->Data() + offsetof(TW_ENUMERATION, ItemList) + i * size, c.type, c.items[i]);
    return b;
  }
  if (c.con == TWON_RANGE) {
    auto* b = new GlobalBlock(sizeof(TW_RANGE));
    *reinterpret_cast<TW_RANGE*>(b->Data()) = TW_RANGE{c.type, c.min, c.max, c.step, c.deflt, c.current};
    return b;
  }
  auto* b = new GlobalBlock(sizeof(TW_ONEVALUE));
  *reinterpret_cast<TW_ONEVALUE*>(b->Data()) = TW_ONEVALUE{c.type, c.current};
  return b;
}

// The value a SET container asks for; false when it cannot be read.
bool RequestedValue(const TW_CAPABILITY& cap, const TCap& c, TW_UINT32& value) {
  const GlobalBlock* b = cap.hContainer;
  // The smallest readable container holds at least its 2-byte ItemType.
  if (!b || b->Size() < 2) return false;
  const uint8_t* p = b->Data();
  if (cap.ConType == TWON_ONEVALUE && b->Size() >= int64_t(sizeof(TW_ONEVALUE))) {
    auto* o = reinterpret_cast<const TW_ONEVALUE*>(p);
    if (ItemSize(o->ItemType) == 0) return false;
    value = GetItem(p + offsetof(TW_ONEVALUE, Item), o->ItemType);
    return true;
  }
  if (cap.ConType == TWON_ENUMERATION && b->Size() >= int64_t(offsetof(TW_ENUMERATION, ItemList))) {
    auto* e = reinterpret_cast<const TW_ENUMERATION*>(p);
    const int64_t size = ItemSize(e->ItemType);
    // Computed in 64 bits, so a huge NumItems cannot wrap around and pass the size check.
    const int64_t end = int64_t(offsetof(TW_ENUMERATION, ItemList)) + size * int64_t(e->NumItems);
    if (size == 0 || end > b->Size() || e->CurrentIndex >= e->NumItems) return false;
    // Only the selected item counts; the rest of the application's list does not narrow what the
    // capability allows later.
    value = GetItem(p + offsetof(TW_ENUMERATION, ItemList) + size * e->CurrentIndex, e->ItemType);
    return true;
  }
  if (cap.ConType == TWON_RANGE && b->Size() >= int64_t(sizeof(TW_RANGE))) {
    value = reinterpret_cast<const TW_RANGE*>(p)->CurrentValue;
    // Range values are 32 bits wide, so one above 0xFFFF cannot belong to a 16-bit capability.
    return c.type != TWTY_UINT16 || value <= 0xFFFF;
  }
  return false;
}

TW_UINT32 Fix(double v) { return KVFix32Bits(KVDoubleToFix32(v)); }
double Unfix(TW_UINT32 v) { return KVFix32ToDouble(KVFix32FromBits(v)); }

TCap OneBool(bool v, bool readOnly = false) {
  TCap c;
  c.type = TWTY_BOOL;
  c.current = c.deflt = v;
  c.readOnly = readOnly;
  return c;
}

TCap Enum16(std::vector<TW_UINT32> items, TW_UINT32 current) {
  TCap c;
  c.con = TWON_ENUMERATION;
  c.items = std::move(items);
  c.current = c.deflt = current;
  return c;
}

// ---- data sources ----

struct TSource {
  TW_UINT32 app = 0;  // the application that opened it
  std::shared_ptr<TScanSource> device;
  TW_IDENTITY identity{};
  // Begins at 4 because the object exists only from MSG_OPENDS to MSG_CLOSEDS.
  int32_t state = 4;
  TW_UINT16 condition = TWCC_SUCCESS;
  // A capability missing from this map is answered with TWCC_CAPUNSUPPORTED.
  std::map<TW_UINT16, TCap> caps;
  TW_FRAME frame{};
  // Becomes null when the window is destroyed, and Post then drops its notices.
  QPointer<QWidget> window;
  TScanParameters parameters;
  // True while the device has accepted a Start that has not been ended; without it a ready notice
  // counts as stale.
  bool pageStarted = false;
  // Set once page and lines are final, so the device is not read again for the same page.
  bool pageRead = false;
  std::vector<uint8_t> page;
  int32_t lines = 0;           // rows in page once read
  int64_t sent = 0;            // bytes of page given in memory blocks
  bool endedInfo = false;      // image information still describes the page just ended
  TW_IMAGEINFO ended{};
  std::string fileName;
  TW_UINT16 fileFormat = TWFF_BMP;
  bool frameSet = false;  // the application chose the frame; else the device's own
  QPointer<QWidget> dialog;  // the scan dialog while it is shown
  ~TSource() {
    // Covers a source closed while its dialog is still up; deletion waits for the event loop,
    // since the dialog's own code may be running.
    if (dialog) dialog->deleteLater();
  }
};

// Identities and devices run in parallel: the identity with Id n describes devices[n - 1]. Both
// are rebuilt only when no application has the manager open, so the Ids of opened sources stay
// valid.
struct TManager {
  std::vector<TW_UINT32> apps;  // Ids of the applications that opened the manager
  TW_UINT32 nextApp = 1;
  TW_UINT16 condition = TWCC_SUCCESS;
  std::vector<TW_IDENTITY> identities;
  std::vector<std::shared_ptr<TScanSource>> devices;
  // Index of the identity MSG_GETNEXT gives next, shared by all applications.
  size_t walk = 0;
  // Keyed by identity Id, so a device is open at most once, whichever application asks.
  std::map<TW_UINT32, std::unique_ptr<TSource>> opened;
  std::weak_ptr<TScanSource> lastChosen;  // the source chosen this run
};

TManager& Manager() {
  static TManager m;
  return m;
}

// Not owned: the object must outlive its use here or be replaced by null, which restores ordinary
// answers.
const TKVTwainHostile* gHostile = nullptr;
std::function<DSMENTRYPROC()> gLoader;
TKVTwainSelectDialog gSelectDialog;

void Copy32(char (&dst)[34], const std::string& s) {
  std::memset(dst, 0, sizeof dst);
  // Copies at most 32 characters, so the zeroed tail always terminates the text.
  std::memcpy(dst, s.data(), std::min<size_t>(s.size(), 32));
}

// Lists the registered sources; repeated models get " (2)", " (3)" ...
void FillIdentities(TManager& m) {
  m.devices = KVScanSources();
  m.identities.clear();
  std::map<std::string, int> seen;
  for (size_t i = 0; i < m.devices.size(); ++i) {
    TW_IDENTITY id{};
    // Counts from 1, because an Id of 0 in MSG_OPENDS means that the caller gave none.
    id.Id = TW_UINT32(i + 1);
    id.Version.MajorNum = 1;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 9;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    const std::string model = m.devices[i]->Model();
    const int n = ++seen[model];
    Copy32(id.ProductName, n == 1 ? model : model + " (" + std::to_string(n) + ")");
    Copy32(id.Manufacturer, m.devices[i]->Vendor());
    // The source's own name goes here and into Version.Info, which helps to tell devices of the
    // same model apart.
    Copy32(id.ProductFamily, m.devices[i]->Name());
    Copy32(id.Version.Info, m.devices[i]->Name());
    m.identities.push_back(id);
  }
}

const TW_IDENTITY* DefaultIdentity(const TManager& m) {
  // The choice is matched by device, not by Id, since Ids can change when the list is rebuilt. If
  // the device is gone, lock gives null and the first identity becomes the default.
  const std::shared_ptr<TScanSource> chosen = m.lastChosen.lock();
  for (const auto& id : m.identities)
    if (chosen && m.devices[id.Id - 1] == chosen) return &id;
  return m.identities.empty() ? nullptr : &m.identities.front();
}

// Turns the device's abilities into the capability table. What the device lacks is left out, not
// entered as false, so a flatbed has no feeder capabilities.
void BuildCaps(TSource& s) {
  const TScanCaps k = s.device->Caps();
  auto& c = s.caps;
  c[ICAP_UNITS] = Enum16({TWUN_INCHES}, TWUN_INCHES);
  TCap flavor;
  flavor.current = flavor.deflt = TWPF_VANILLA;  // lineart: 1 is black
  flavor.readOnly = true;
  c[ICAP_PIXELFLAVOR] = flavor;
  std::vector<TW_UINT32> types;
  for (TScanMode mode : k.modes) types.push_back(mode == kvsmLineart ? TWPT_BW : mode == kvsmGray ? TWPT_GRAY : TWPT_RGB);
  // The default is the last mode the device lists.
  c[ICAP_PIXELTYPE] = Enum16(types, types.empty() ? 0 : types.back());
  std::vector<TW_UINT32> depths(k.depths.begin(), k.depths.end());
  c[ICAP_BITDEPTH] = Enum16(depths, 8);
  TCap res;
  res.type = TWTY_FIX32;
  res.con = TWON_RANGE;
  res.min = Fix(k.minResolution);
  res.max = Fix(k.maxResolution);
  res.step = Fix(k.resolutionStep);
  res.current = res.deflt = Fix(100);
  c[ICAP_XRESOLUTION] = c[ICAP_YRESOLUTION] = res;
  c[ICAP_PLANARCHUNKY] = Enum16({TWPC_CHUNKY}, TWPC_CHUNKY);
  c[ICAP_XFERMECH] = k.memoryTransfers ? Enum16({TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, TWSX_NATIVE)
                                       : Enum16({TWSX_NATIVE, TWSX_FILE}, TWSX_NATIVE);
  TCap width;
  width.type = TWTY_FIX32;
  width.readOnly = true;
  width.current = Fix(k.physicalWidth);
  c[ICAP_PHYSICALWIDTH] = width;
  width.current = Fix(k.physicalHeight);
  c[ICAP_PHYSICALHEIGHT] = width;
  c[CAP_INDICATORS] = OneBool(true);
  if (k.hasFeeder) {
    c[CAP_FEEDERENABLED] = OneBool(false);
    // Paper is reported without asking the device; an empty feeder shows only when Start answers
    // kvssNoDocs.
    c[CAP_FEEDERLOADED] = OneBool(true, true);
    c[CAP_AUTOFEED] = OneBool(false);
    c[CAP_PAPERDETECTABLE] = OneBool(true, true);
  }
  if (k.undefinedImageSize) c[ICAP_UNDEFINEDIMAGESIZE] = OneBool(false);
  // The full bed is what a layout query reports, but frameSet stays false, so Settings does not
  // pass it to the device.
  s.frame = TW_FRAME{{0, 0}, {0, 0}, KVDoubleToFix32(k.physicalWidth), KVDoubleToFix32(k.physicalHeight)};
}

TScanSettings Settings(const TSource& s) {
  TScanSettings t;
  // The fallback covers capabilities the device lacks: without CAP_FEEDERENABLED the feeder is
  // simply off.
  auto value = [&](TW_UINT16 cap, TW_UINT32 fallback) {
    auto it = s.caps.find(cap);
    return it == s.caps.end() ? fallback : it->second.current;
  };
  t.resolution = Unfix(value(ICAP_XRESOLUTION, Fix(100)));
  const TW_UINT32 type = value(ICAP_PIXELTYPE, TWPT_RGB);
  t.mode = type == TWPT_BW ? kvsmLineart : type == TWPT_GRAY ? kvsmGray : kvsmColor;
  // Lineart forces 1 bit whatever ICAP_BITDEPTH holds; for the other modes, anything but 16
  // becomes 8.
  t.depth = t.mode == kvsmLineart ? 1 : value(ICAP_BITDEPTH, 8) == 16 ? 16 : 8;
  t.feeder = value(CAP_FEEDERENABLED, 0) != 0;
  t.undefinedImageSize = value(ICAP_UNDEFINEDIMAGESIZE, 0) != 0;
  if (!s.frameSet) return t;
  t.frame[0] = KVFix32ToDouble(s.frame.Left);
  t.frame[1] = KVFix32ToDouble(s.frame.Top);
  t.frame[2] = KVFix32ToDouble(s.frame.Right);
  t.frame[3] = KVFix32ToDouble(s.frame.Bottom);
  return t;
}

// Jams and lack of memory keep their own code; any other failure becomes the general TWCC_BUMMER.
TW_UINT16 Condition(TScanStatus status) {
  return status == kvssJammed ? TWCC_PAPERJAM : status == kvssNoMem ? TWCC_LOWMEMORY : TWCC_BUMMER;
}

// Queues a notice for the application's window. The application meets it in its message loop and
// offers it back through MSG_PROCESSEVENT, where the Id in LParam shows which source it belongs
// to.
void Post(TSource& s, TW_UINT16 message) {
  if (s.window)
    QCoreApplication::postEvent(s.window, new TMessageEvent(TMessage{WM_KVTWAIN_EVENT, message, intptr_t(s.identity.Id), 0}));
}

// Starts the next page; false when none is left or the device failed.
bool StartPage(TSource& s) {
  // Cleared before Start, so a refused page leaves no rows of the previous one behind.
  s.page.clear();
  s.pageRead = false;
  s.sent = 0;
  const TScanStatus status = s.device->Start(Settings(s), s.parameters);
  s.pageStarted = status == kvssGood;
  // Running out of paper and a cancel are normal ends and leave the condition alone; MSG_ENABLEDS
  // relies on this to tell them from a device failure.
  if (!s.pageStarted && status != kvssNoDocs && status != kvssCancelled) s.condition = Condition(status);
  return s.pageStarted;
}

// Upper limit of 1 GiB for a page in memory; it also stops a device that never reports the end of
// the page.
constexpr int64_t kMaxPage = int64_t(1) << 30;

// Reads the started page; false on a device failure.
bool ReadPage(TSource& s) {
  // MemoryBlock asks for the page at every block, so a page already read must not go to the device
  // again.
  if (s.pageRead) return true;
  const TScanParameters& p = s.parameters;
  // Also protects the divisions by bytesPerLine here and in MemoryBlock.
  if (p.bytesPerLine <= 0 || p.pixelsPerLine <= 0) return false;
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    int32_t n = 0;
    const TScanStatus status = s.device->Read(chunk.data(), int32_t(chunk.size()), n);
    if (status == kvssEof) break;
    if (status != kvssGood) {
      s.condition = Condition(status);
      return false;
    }
    if (int64_t(s.page.size()) + n > kMaxPage) {
      s.condition = TWCC_LOWMEMORY;
      return false;
    }
    s.page.insert(s.page.end(), chunk.begin(), chunk.begin() + std::max(n, 0));
  }
  // Rows are counted from the bytes received: 1050 bytes at 100 per row make 10 rows, and the
  // resize drops the last 50 bytes. An announced line count caps this; a negative one does not.
  s.lines = int32_t(int64_t(s.page.size()) / p.bytesPerLine);
  if (p.lines >= 0) s.lines = std::min(s.lines, p.lines);
  s.page.resize(size_t(int64_t(s.lines) * p.bytesPerLine));
  s.pageRead = true;
  return s.lines > 0;
}

TW_UINT16 Fail(TSource& s, TW_UINT16 condition) {
  s.condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 Capability(TSource& s, TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (!cap) return Fail(s, TWCC_BADVALUE);
  // Comes before the table lookup, so a replaced container is served even for a capability the
  // device lacks.
  if (gHostile) {
    auto it = gHostile->containers.find(cap->Cap);
    if (it != gHostile->containers.end() && msg == MSG_GET) {
      auto* b = new GlobalBlock(int64_t(it->second.second.size()));
      std::copy(it->second.second.begin(), it->second.second.end(), b->Data());
      cap->ConType = it->second.first;
      cap->hContainer = b;
      return TWRC_SUCCESS;
    }
  }
  auto it = s.caps.find(cap->Cap);
  if (it == s.caps.end()) return Fail(s, TWCC_CAPUNSUPPORTED);
  TCap& c = it->second;
  // Both messages give the full container, including the list or range around the current value.
  if (msg == MSG_GET || msg == MSG_GETCURRENT) {
    cap->ConType = c.con;
    cap->hContainer = Container(c);
    return TWRC_SUCCESS;
  }
  if (msg != MSG_SET) return Fail(s, TWCC_CAPBADOPERATION);
  // The values feed the device's Start, so they are frozen once the source is enabled.
  if (s.state != 4) return Fail(s, TWCC_SEQERROR);
  TW_UINT32 v = 0;
  if (!RequestedValue(*cap, c, v)) return Fail(s, TWCC_BADVALUE);
  // Setting a read-only capability to the value it already has succeeds, so an application may
  // confirm vanilla flavor.
  if (c.readOnly) return c.current == v ? TWRC_SUCCESS : Fail(s, TWCC_BADVALUE);
  if (!c.Allows(v)) return Fail(s, TWCC_BADVALUE);
  c.current = v;
  // Settings reads only the X resolution, so a change made through Y has to be copied across.
  if (cap->Cap == ICAP_XRESOLUTION || cap->Cap == ICAP_YRESOLUTION) {
    s.caps[ICAP_XRESOLUTION].current = s.caps[ICAP_YRESOLUTION].current = v;  // one resolution
  }
  return TWRC_SUCCESS;
}

TW_IMAGEINFO ImageInfo(const TSource& s) {
  const TScanParameters& p = s.parameters;
  TW_IMAGEINFO info{};
  const TW_FIX32 res = KVFix32FromBits(s.caps.at(ICAP_XRESOLUTION).current);
  info.XResolution = info.YResolution = res;
  info.ImageWidth = p.pixelsPerLine;
  // Before the page is read this is the length the device announced, negative if unknown;
  // afterwards it is the real row count.
  info.ImageLength = s.pageRead ? s.lines : p.lines;
  info.SamplesPerPixel = p.color ? 3 : 1;
  for (int i = 0; i < info.SamplesPerPixel; ++i) info.BitsPerSample[i] = TW_INT16(p.depth);
  info.BitsPerPixel = TW_INT16(p.depth * info.SamplesPerPixel);
  info.PixelType = TW_INT16(p.depth == 1 ? TWPT_BW : p.color ? TWPT_RGB : TWPT_GRAY);
  return info;
}

// Ends the page; the next one is started to learn whether pages are pending.
void EndPage(TSource& s, TW_PENDINGXFERS* pending) {
  // Must be taken before StartPage, which overwrites the parameters and clears the page.
  s.ended = ImageInfo(s);
  // Only a page of unknown length needs a second look, because its row count was not known when
  // the transfer began.
  s.endedInfo = s.parameters.lines < 0;
  const bool more = Settings(s).feeder && StartPage(s);
  if (pending) pending->Count = more ? 1 : 0;
  // With another page started the source is ready again at once, without a new MSG_XFERREADY.
  s.state = more ? 6 : 5;
  if (!more) {
    s.device->Cancel();
    s.pageStarted = false;
    Post(s, MSG_CLOSEDSREQ);  // the job is over
  }
}

TW_UINT16 MemoryBlock(TSource& s, TW_IMAGEMEMXFER* x) {
  if (!x) return Fail(s, TWCC_BADVALUE);
  // ReadPage can fail without setting a condition, and then the general one is reported.
  if (!ReadPage(s)) return Fail(s, s.condition ? s.condition : TWCC_BUMMER);
  const TScanParameters& p = s.parameters;
  uint8_t* dst = nullptr;
  // With TWMF_HANDLE the memory is a GlobalBlock that must hold at least Length bytes; otherwise
  // TheMem is used as an address, and the caller must make Length true.
  if (x->Memory.Flags & TWMF_HANDLE) {
    auto* b = static_cast<GlobalBlock*>(x->Memory.TheMem);
    if (b && b->Size() >= x->Memory.Length) dst = b->Data();
  } else {
    dst = static_cast<uint8_t*>(x->Memory.TheMem);
  }
  // Only whole rows are sent: a 1000-byte buffer at 300 bytes per row takes 3 rows, or fewer at
  // the end of the page. A buffer smaller than one row gives 0 and fails.
  const int64_t rows = std::min<int64_t>(x->Memory.Length / p.bytesPerLine, s.lines - s.sent / p.bytesPerLine);
  if (!dst || rows <= 0) return Fail(s, TWCC_BADVALUE);
  std::memcpy(dst, s.page.data() + s.sent, size_t(rows * p.bytesPerLine));
  x->Compression = 0;
  x->BytesPerRow = TW_UINT32(p.bytesPerLine);
  x->Columns = TW_UINT32(p.pixelsPerLine);
  x->Rows = TW_UINT32(rows);
  x->XOffset = 0;
  x->YOffset = TW_UINT32(s.sent / p.bytesPerLine);
  x->BytesWritten = TW_UINT32(rows * p.bytesPerLine);
  if (gHostile && gHostile->block) gHostile->block(*x);
  // Advances by the rows really copied, not by the fields of x, which the hook above may have
  // altered.
  s.sent += rows * p.bytesPerLine;
  s.state = 7;
  return s.sent >= int64_t(s.page.size()) ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// Shared by native and file transfers, so the hook reaches both. The page must have been read
// first.
std::vector<uint8_t> PageDib(TSource& s) {
  std::vector<uint8_t> dib = KVScanDib(s.parameters, s.page, s.lines, false);
  if (gHostile && gHostile->dib) gHostile->dib(dib);
  return dib;
}

TW_UINT16 FileTransfer(TSource& s) {
  if (!ReadPage(s)) return Fail(s, s.condition ? s.condition : TWCC_BUMMER);
  const std::vector<uint8_t> dib = PageDib(s);
  const std::vector<uint8_t> file = KVScanBmpFile(dib);
  // The application named the file; it exists already when it made it unique.
  const int fd = ::open(s.fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // Opening does not create the file, so a name that does not exist yet fails here.
  if (fd < 0) return Fail(s, TWCC_BUMMER);
  // A short write counts as a failure too.
  const bool ok = ::write(fd, file.data(), file.size()) == ssize_t(file.size());
  ::close(fd);
  if (!ok) return Fail(s, TWCC_BUMMER);
  s.state = 7;
  return TWRC_XFERDONE;
}

// Declared early for the dialog callback, which has to look its source up again.
TSource* OpenedSource(TW_UINT32 id);

// Takes the scan dialog's settings as the capabilities' current values.
void ApplySettings(TSource& s, const TScanSettings& t) {
  s.caps[ICAP_XRESOLUTION].current = s.caps[ICAP_YRESOLUTION].current = Fix(t.resolution);
  s.caps[ICAP_PIXELTYPE].current = t.mode == kvsmLineart ? TWPT_BW : t.mode == kvsmGray ? TWPT_GRAY : TWPT_RGB;
  // Lineart leaves the stored depth alone, so a later grey or colour scan finds the earlier
  // choice.
  if (t.mode != kvsmLineart) s.caps[ICAP_BITDEPTH].current = TW_UINT32(t.depth);
  // Looked up with find, because indexing the map would add a feeder to a device that has none.
  auto feeder = s.caps.find(CAP_FEEDERENABLED);
  if (feeder != s.caps.end()) feeder->second.current = t.feeder;
}

// Shows the scan dialog; Scan starts the page, Cancel asks to be closed.
TW_UINT16 ShowScanDialog(TSource& s) {
  // Set before the dialog is made, since the callback ignores answers in any other state.
  s.state = 5;
  // The callback keeps the Id, not a reference: the source may be closed and destroyed while the
  // dialog is still up.
  const TW_UINT32 id = s.identity.Id;
  s.dialog = KVScanSettingsDialog()(nullptr, *s.device, Settings(s), [id](bool scan, const TScanSettings& chosen) {
    TSource* source = OpenedSource(id);
    if (!source || source->state != 5) return;
    if (source->dialog) source->dialog->deleteLater();
    bool started = false;
    if (scan) {
      ApplySettings(*source, chosen);
      started = StartPage(*source);
    }
    // A page that cannot be started ends like a cancel, with a request to close.
    Post(*source, started ? MSG_XFERREADY : MSG_CLOSEDSREQ);
  });
  // Without a dialog nobody would answer, so the application is asked to close at once.
  if (!s.dialog) Post(s, MSG_CLOSEDSREQ);
  return TWRC_SUCCESS;
}

TW_UINT16 SourceCall(TSource& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  // The kept information on an ended page lasts only until the application moves on: another image
  // operation, a user-interface call or a transfer setup discards it.
  if (dg == DG_IMAGE && dat != DAT_IMAGEINFO && dat != DAT_IMAGELAYOUT) s.endedInfo = false;
  if (dg == DG_CONTROL && (dat == DAT_USERINTERFACE || dat == DAT_SETUPMEMXFER || dat == DAT_SETUPFILEXFER))
    s.endedInfo = false;
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return TWRC_FAILURE;
    *static_cast<TW_STATUS*>(data) = TW_STATUS{s.condition, 0};
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY) return Capability(s, msg, static_cast<TW_CAPABILITY*>(data));
  if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
    auto* event = static_cast<TW_EVENT*>(data);
    if (!event) return Fail(s, TWCC_BADVALUE);
    const auto* m = static_cast<const TMessage*>(event->pEvent);
    event->TWMessage = MSG_NULL;
    // Messages not meant for this source are declined, so the application can handle them as
    // usual.
    if (s.state < 5 || !m || m->Msg != WM_KVTWAIN_EVENT || m->LParam != intptr_t(s.identity.Id)) return TWRC_NOTDSEVENT;
    event->TWMessage = TW_UINT16(m->WParam);
    if (event->TWMessage == MSG_XFERREADY) {
      // The notice was queued earlier, and a disable or reset may have come since; state 6 is
      // entered only if a page is still waiting.
      if (s.state != 5 || !s.pageStarted) {
        event->TWMessage = MSG_NULL;  // a stale notice
      } else {
        s.state = 6;
      }
    }
    return TWRC_DSEVENT;
  }
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
    if (msg == MSG_ENABLEDS) {
      if (s.state != 4) return Fail(s, TWCC_SEQERROR);
      auto* ui = static_cast<TW_USERINTERFACE*>(data);
      if (!ui) return Fail(s, TWCC_BADVALUE);
      s.window = reinterpret_cast<QWidget*>(ui->hParent);
      // Cleared so that the check after StartPage sees only a failure of this attempt.
      s.condition = TWCC_SUCCESS;
      if (ui->ShowUI && KVScanSettingsDialog()) return ShowScanDialog(s);
      const bool started = StartPage(s);
      // A device failure leaves the source in state 4. Having no paper is no failure: the source
      // is enabled and at once asks to be closed.
      if (!started && s.condition != TWCC_SUCCESS) return TWRC_FAILURE;  // the device failed
      s.state = 5;
      Post(s, started ? MSG_XFERREADY : MSG_CLOSEDSREQ);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_DISABLEDS) {
      // From states 6 and 7 the application must first end or reset its transfers.
      if (s.state != 5) return Fail(s, TWCC_SEQERROR);
      if (s.dialog) s.dialog->deleteLater();
      s.device->Cancel();
      s.pageStarted = false;
      s.state = 4;
      return TWRC_SUCCESS;
    }
    return Fail(s, TWCC_BADPROTOCOL);
  }
  if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
    auto* pending = static_cast<TW_PENDINGXFERS*>(data);
    if (s.state < 6) return Fail(s, TWCC_SEQERROR);
    if (msg == MSG_ENDXFER) {
      // Also accepted in state 6, which skips a ready page without transferring it.
      EndPage(s, pending);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) {
      // Drops all remaining pages but leaves the source enabled; unlike the end of the last page,
      // this posts no close request.
      s.device->Cancel();
      s.pageStarted = false;
      if (pending) pending->Count = 0;
      s.state = 5;
      return TWRC_SUCCESS;
    }
    return Fail(s, TWCC_BADPROTOCOL);
  }
  if (dg == DG_CONTROL && dat == DAT_SETUPMEMXFER && msg == MSG_GET) {
    if (s.state < 4 || !data) return Fail(s, TWCC_SEQERROR);
    // Sizes are in whole rows: 300 bytes per row give a minimum of 300, a preferred 2400 and a
    // maximum of 19200. The floor of 1 avoids sizes of zero.
    const uint32_t row = uint32_t(std::max(s.parameters.bytesPerLine, 1));
    *static_cast<TW_SETUPMEMXFER*>(data) = TW_SETUPMEMXFER{row, row * 64, row * 8};
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_SETUPFILEXFER) {
    auto* setup = static_cast<TW_SETUPFILEXFER*>(data);
    if (!setup) return Fail(s, TWCC_BADVALUE);
    if (msg == MSG_GET) {
      std::memset(setup, 0, sizeof *setup);
      std::strcpy(setup->FileName, "TWAIN.TMP");
      setup->Format = TWFF_BMP;
      return TWRC_SUCCESS;
    }
    if (msg != MSG_SET) return Fail(s, TWCC_BADPROTOCOL);
    // The length is bounded, so a name that fills the field without a terminator is not read past
    // its end.
    s.fileName.assign(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
    s.fileFormat = setup->Format;
    return TWRC_SUCCESS;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT) {
    auto* layout = static_cast<TW_IMAGELAYOUT*>(data);
    if (!layout) return Fail(s, TWCC_BADVALUE);
    if (msg == MSG_GET) {
      *layout = TW_IMAGELAYOUT{s.frame, 1, 1, 1};
      return TWRC_SUCCESS;
    }
    if (msg != MSG_SET || s.state != 4) return Fail(s, TWCC_SEQERROR);
    s.frame = layout->Frame;
    // From now on Settings passes the frame to the device.
    s.frameSet = true;
    return TWRC_SUCCESS;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
    // The size of a page of unknown length is asked again once its transfer has ended.
    if ((s.state < 6 && !s.endedInfo) || !data) return Fail(s, TWCC_SEQERROR);
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    *info = s.endedInfo ? s.ended : ImageInfo(s);
    // The kept information answers one request; later ones describe the current page.
    s.endedInfo = false;
    if (gHostile && gHostile->imageInfo) gHostile->imageInfo(*info);
    return TWRC_SUCCESS;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGEMEMXFER && msg == MSG_GET) {
    // State 7 with nothing sent means the page already went out by native or file transfer, so it
    // cannot be continued in blocks.
    if (s.state < 6 || (s.state == 7 && s.sent == 0)) return Fail(s, TWCC_SEQERROR);
    return MemoryBlock(s, static_cast<TW_IMAGEMEMXFER*>(data));
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
    if (s.state != 6 || !data) return Fail(s, TWCC_SEQERROR);
    if (!ReadPage(s)) return Fail(s, s.condition ? s.condition : TWCC_BUMMER);
    const std::vector<uint8_t> dib = PageDib(s);
    auto* block = new GlobalBlock(int64_t(dib.size()));
    std::copy(dib.begin(), dib.end(), block->Data());
    *static_cast<TW_HANDLE*>(data) = block;  // the application frees it
    s.state = 7;
    return TWRC_XFERDONE;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER && msg == MSG_GET) {
    if (s.state != 6) return Fail(s, TWCC_SEQERROR);
    return FileTransfer(s);
  }
  return Fail(s, TWCC_BADPROTOCOL);
}

TW_UINT16 ManagerFail(TManager& m, TW_UINT16 condition) {
  m.condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 UserSelect(TManager& m, TW_IDENTITY* id) {
  std::vector<std::string> names;
  int current = 0;
  const TW_IDENTITY* deflt = DefaultIdentity(m);
  for (size_t i = 0; i < m.identities.size(); ++i) {
    names.emplace_back(m.identities[i].ProductName);
    // Comparing addresses works because DefaultIdentity points into this same vector.
    if (&m.identities[i] == deflt) current = int(i);
  }
  const int chosen = gSelectDialog ? gSelectDialog(names, current) : KVRunScanSelectDialog(nullptr, names, current);
  // An index outside the list counts as a cancel and leaves the caller's identity untouched.
  if (chosen < 0 || chosen >= int(names.size())) return TWRC_CANCEL;
  *id = m.identities[size_t(chosen)];
  m.lastChosen = m.devices[size_t(chosen)];
  return TWRC_SUCCESS;
}

TW_UINT16 IdentityCall(TManager& m, TW_UINT32 app, TW_UINT16 msg, TW_IDENTITY* id) {
  if (!id) return ManagerFail(m, TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETFIRST:
      m.walk = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      // The position stays at the end, so further calls repeat this answer until MSG_GETFIRST.
      if (m.walk >= m.identities.size()) return TWRC_ENDOFLIST;
      *id = m.identities[m.walk++];
      return TWRC_SUCCESS;
    case MSG_GETDEFAULT: {
      const TW_IDENTITY* d = DefaultIdentity(m);
      if (!d) return ManagerFail(m, TWCC_NODS);
      *id = *d;
      return TWRC_SUCCESS;
    }
    case MSG_USERSELECT:
      return UserSelect(m, id);
    case MSG_OPENDS: {
      const TW_IDENTITY* found = nullptr;
      for (const auto& i : m.identities)
        if ((id->Id != 0 && i.Id == id->Id) ||
            (id->Id == 0 && id->ProductName[0] && std::strncmp(i.ProductName, id->ProductName, 34) == 0))
          found = &i;
      // With neither Id nor product name the caller gets the default source.
      if (!found && id->Id == 0 && !id->ProductName[0]) found = DefaultIdentity(m);
      if (!found) return ManagerFail(m, TWCC_NODS);
      if (m.opened.count(found->Id)) return ManagerFail(m, TWCC_SEQERROR);
      auto s = std::make_unique<TSource>();
      s->app = app;
      s->device = m.devices[found->Id - 1];
      s->identity = *found;
      BuildCaps(*s);
      *id = *found;
      m.opened[found->Id] = std::move(s);
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
      auto it = m.opened.find(id->Id);
      // Only the application that opened the source may close it, and only after disabling it.
      if (it == m.opened.end() || it->second->app != app || it->second->state != 4)
        return ManagerFail(m, TWCC_SEQERROR);
      m.opened.erase(it);
      return TWRC_SUCCESS;
    }
    default:
      return ManagerFail(m, TWCC_BADPROTOCOL);
  }
}

DSMENTRYPROC DefaultLoader() { return &KVDSM_Entry; }

// The pointer is good only until the source is closed, so it should be fetched anew for each use.
TSource* OpenedSource(TW_UINT32 id) {
  auto it = Manager().opened.find(id);
  return it == Manager().opened.end() ? nullptr : it->second.get();
}

}  // namespace

TW_UINT16 KVDSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                      TW_MEMREF data) {
  TManager& m = Manager();
  if (!origin) return TWRC_FAILURE;
  const bool open = std::find(m.apps.begin(), m.apps.end(), origin->Id) != m.apps.end();
  if (dest) {
    if (!open) return ManagerFail(m, TWCC_SEQERROR);
    auto it = m.opened.find(dest->Id);
    // A source opened by another application is refused just like one that is not open.
    if (it == m.opened.end() || it->second->app != origin->Id) return ManagerFail(m, TWCC_BADDEST);
    return SourceCall(*it->second, dg, dat, msg, data);
  }
  // Answered even to an application that is not open, so a refused MSG_OPENDSM can still be
  // explained.
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return TWRC_FAILURE;
    *static_cast<TW_STATUS*>(data) = TW_STATUS{m.condition, 0};
    m.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_PARENT) {
    if (msg == MSG_OPENDSM) {
      if (open) return ManagerFail(m, TWCC_SEQERROR);
      // Later applications share the list the first one built, because opened sources are found by
      // their Ids in it.
      if (m.apps.empty()) FillIdentities(m);
      // The Id is written into the caller's identity, which must carry it in every later call.
      origin->Id = m.nextApp++;
      m.apps.push_back(origin->Id);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
      if (!open) return ManagerFail(m, TWCC_SEQERROR);
      // An application must close its sources before it can leave the manager.
      for (const auto& [id, source] : m.opened)
        if (source->app == origin->Id) return ManagerFail(m, TWCC_SEQERROR);
      std::erase(m.apps, origin->Id);
      return TWRC_SUCCESS;
    }
    return ManagerFail(m, TWCC_BADPROTOCOL);
  }
  if (!open) return ManagerFail(m, TWCC_SEQERROR);
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) return IdentityCall(m, origin->Id, msg, static_cast<TW_IDENTITY*>(data));
  return ManagerFail(m, TWCC_BADPROTOCOL);
}

// An empty loader selects the entry point built in here.
DSMENTRYPROC KVLoadTwainEntry() { return gLoader ? gLoader() : DefaultLoader(); }

void KVSetTwainLoader(std::function<DSMENTRYPROC()> loader) { gLoader = std::move(loader); }

void KVSetTwainSelectDialog(TKVTwainSelectDialog dialog) { gSelectDialog = std::move(dialog); }

void KVSetTwainHostile(const TKVTwainHostile* hostile) { gHostile = hostile; }

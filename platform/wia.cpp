/*
 * Presents the registered scan sources as a device manager with item trees, checked properties,
 * banded transfers and events. CreateDevice finds a source by id and builds a root item whose
 * TDevice is shared by the items of that tree. Property writes pass through TPropertyStore, and
 * ScanSettings turns the stored values into what the source is started with. A transfer goes from
 * idtGetBandedData to ScanPages or PictureData, and both end in SendPage. Camera pictures live in
 * a process-wide TCameraState, so devices opened on one camera see the same list. The factory, the
 * selection dialog and the test hooks are process-wide too.
 */
#include "platform/wia.h"

#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/scan_source.h"
#include "platform/test_scan_source.h"

// ---- identifiers ----

namespace {

// The identifiers here share d3 and d4, so d1 (the group: formats, commands, events) and d2 (the
// number within it) must differ as a pair.
constexpr TWiaGuid Guid(uint32_t d1, uint16_t d2) { return TWiaGuid{d1, d2, 0x4B56, {0x9E, 0x31, 0x5A, 0x0C, 0x77, 0x42, 0x10, 0x01}}; }

}  // namespace

const TWiaGuid WiaImgFmt_MEMORYBMP = Guid(0x6B1A0001, 1);
const TWiaGuid WiaImgFmt_BMP = Guid(0x6B1A0001, 2);
const TWiaGuid WiaImgFmt_JPEG = Guid(0x6B1A0001, 3);
const TWiaGuid WIA_CMD_TAKE_PICTURE = Guid(0x6B1A0002, 1);
const TWiaGuid WIA_CMD_SYNCHRONIZE = Guid(0x6B1A0002, 2);
const TWiaGuid WIA_EVENT_ITEM_CREATED = Guid(0x6B1A0003, 1);
const TWiaGuid WIA_EVENT_ITEM_DELETED = Guid(0x6B1A0003, 2);
const TWiaGuid WIA_EVENT_TREE_UPDATED = Guid(0x6B1A0003, 3);

// Two braces, four dashes and 32 digits make 38 characters, which fit the buffer with the closing
// zero. Parse reads the same layout back.
std::string TWiaGuid::ToString() const {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, d4[0], d4[1],
                d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
  return text;
}

// Fills out only after every group has been read, so a failed parse leaves it as it was.
// Characters after the closing brace are ignored.
bool TWiaGuid::Parse(const std::string& text, TWiaGuid& out) {
  // The length test must come first: the fixed positions used below all lie under 38.
  if (text.size() < 38 || text[0] != '{' || text[37] != '}') return false;
  static const int dashes[] = {9, 14, 19, 24};
  for (int at : dashes)
    if (text[size_t(at)] != '-') return false;
  // Reads count hexadecimal digits of either case. The longest group, 12 digits, needs 48 bits and
  // so fits v.
  auto hex = [&](size_t from, size_t count, uint64_t& v) {
    v = 0;
    for (size_t i = from; i < from + count; ++i) {
      const char c = text[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | uint64_t(d);
    }
    return true;
  };
  uint64_t a, b, c, d, e;
  if (!hex(1, 8, a) || !hex(10, 4, b) || !hex(15, 4, c) || !hex(20, 4, d) || !hex(25, 12, e)) return false;
  out.d1 = uint32_t(a);
  out.d2 = uint16_t(b);
  out.d3 = uint16_t(c);
  // The fourth group holds two bytes, high one first: 9E31 gives 0x9E, then 0x31.
  out.d4[0] = uint8_t(d >> 8);
  out.d4[1] = uint8_t(d);
  // The last group also goes high byte first: the shift runs from 40 down to 0, so 5A0C77421001
  // puts 0x5A into d4[2] and 0x01 into d4[7].
  for (int i = 0; i < 6; ++i) out.d4[2 + i] = uint8_t(e >> (8 * (5 - i)));
  return true;
}

// ---- properties ----

namespace {

// Borrowed, not owned: the object must live as long as it is installed. Null means the true
// answers are given.
const TKVWiaHostile* gHostile = nullptr;
std::function<std::shared_ptr<IWiaDevMgr>()> gFactory;
TKVWiaSelectDialog gSelectDialog;

struct TProp {
  TWiaValue value;
  uint32_t flags = WIA_PROP_READ;
  TWiaValue attributes;  // range: min, nominal, max, step; list: count, nominal, items; flag: nominal, mask
};

// Accepts only a value held as int32_t. A double or any other type is not converted but gives 0
// with ok false.
int32_t AsInt(const TWiaValue& v, bool& ok) {
  ok = true;
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  ok = false;
  return 0;
}

// Whether the attributes allow v.
bool Allowed(const TProp& p, const TWiaValue& v) {
  // The list flag is tested first, so such a property is judged by membership alone.
  if (p.flags & WIA_PROP_LIST) {
    if (auto* guids = std::get_if<std::vector<TWiaGuid>>(&p.attributes)) {
      auto* g = std::get_if<TWiaGuid>(&v);
      // A guid list holds just the allowed items, without the count and nominal entries that lead
      // an integer list.
      return g && std::find(guids->begin(), guids->end(), *g) != guids->end();
    }
    auto* list = std::get_if<std::vector<int32_t>>(&p.attributes);
    bool ok;
    const int32_t i = AsInt(v, ok);
    // Skips the count and the nominal value, so {2, 128, 128, 512} allows 128 and 512 but not 2.
    // The min keeps the start inside a vector shorter than two entries.
    return ok && list && std::find(list->begin() + std::min<size_t>(2, list->size()), list->end(), i) != list->end();
  }
  bool ok;
  const int32_t i = AsInt(v, ok);
  auto* a = std::get_if<std::vector<int32_t>>(&p.attributes);
  // Entries 0 and 2 are the bounds, both included; the nominal value and the step take no part in
  // this test.
  if (p.flags & WIA_PROP_RANGE) return ok && a && a->size() >= 4 && i >= (*a)[0] && i <= (*a)[2];
  // At least one bit must be set and none outside the mask: a mask of 3 allows 1, 2 and 3 but
  // refuses 4.
  if (p.flags & WIA_PROP_FLAG) return ok && a && a->size() >= 2 && i != 0 && (i & ~(*a)[1]) == 0;
  // Without a constraint, the new value only has to be of the same type as the present one.
  return v.index() == p.value.index();
}

// The property set of an item or of a device's information. Writes by clients go through
// WriteMultiple and its checks; code in this file may also use Set or props directly, which skips
// both the checks and the changed handler.
class TPropertyStore : public IWiaPropertyStorage {
public:
  std::map<int32_t, TProp> props;
  // Called after a write: keeps related properties consistent.
  std::function<void(int32_t id)> changed;

  // Keeps values parallel to ids, with an empty entry for an unknown id. One known id is enough
  // for WIA_OK.
  int32_t ReadMultiple(const std::vector<int32_t>& ids, std::vector<TWiaValue>& values) override {
    values.clear();
    bool any = false;
    for (int32_t id : ids) {
      auto it = props.find(id);
      values.push_back(it == props.end() ? TWiaValue{} : it->second.value);
      any = any || it != props.end();
      // The hook alters the copy just added to values; the stored thumbnail stays as it is.
      if (id == WIA_IPC_THUMBNAIL && it != props.end() && gHostile && gHostile->thumbnail)
        if (auto* bytes = std::get_if<std::vector<uint8_t>>(&values.back())) gHostile->thumbnail(*bytes);
    }
    return any ? WIA_OK : WIA_S_FALSE;
  }
  // Checks every pair before storing the first, so a refused call changes nothing.
  int32_t WriteMultiple(const std::vector<std::pair<int32_t, TWiaValue>>& values) override {
    for (const auto& [id, v] : values) {
      auto it = props.find(id);
      if (it == props.end() || !(it->second.flags & WIA_PROP_WRITE) || !Allowed(it->second, v)) return WIA_E_INVALIDARG;
    }
    for (const auto& [id, v] : values) {
      // The handler runs after each single value, so order within a call matters: a depth given
      // after the data type stays, while one given before it is replaced by the type's default
      // depth.
      props[id].value = v;
      if (changed) changed(id);
    }
    return WIA_OK;
  }
  // A test hook can replace the attribute vector reported here, but not the flags; WriteMultiple
  // goes on checking against the stored attributes.
  int32_t GetPropertyAttributes(int32_t id, uint32_t& flags, TWiaValue& values) override {
    auto it = props.find(id);
    if (it == props.end()) return WIA_E_INVALIDARG;
    flags = it->second.flags;
    values = it->second.attributes;
    if (gHostile) {
      auto h = gHostile->attributes.find(id);
      if (h != gHostile->attributes.end()) values = h->second;
    }
    return WIA_OK;
  }
  // Replaces the whole property, flags and attributes included, and makes it read-only unless told
  // otherwise.
  void Set(int32_t id, TWiaValue value, uint32_t flags = WIA_PROP_READ, TWiaValue attributes = {}) {
    props[id] = TProp{std::move(value), flags, std::move(attributes)};
  }
  // Gives fallback both for a missing property and for one that holds no int32_t.
  int32_t Int(int32_t id, int32_t fallback = 0) const {
    auto it = props.find(id);
    bool ok = false;
    const int32_t v = it == props.end() ? 0 : AsInt(it->second.value, ok);
    return ok ? v : fallback;
  }
};

// ---- events ----

struct TRegistration {
  TWiaGuid event;
  // Borrowed: the receiver must stay alive while it is registered.
  IWiaEventCallback* callback;
};

// Recursive because storing a new registration can release the one the caller's pointer held
// before, and that release locks again on the same thread.
std::recursive_mutex gEventsLock;
// A list keeps iterators valid while other entries come and go; each registration relies on this
// to erase its own entry.
std::list<TRegistration>& Registrations() {
  static std::list<TRegistration> list;
  return list;
}

// Copies the receivers under the lock and calls them after letting it go, so a callback may
// register or release without disturbing the walk over the list.
void RaiseEvent(const TWiaGuid& event, const std::string& deviceId, const std::string& itemName) {
  std::vector<IWiaEventCallback*> targets;
  {
    std::lock_guard lock(gEventsLock);
    for (const auto& r : Registrations())
      if (r.event == event) targets.push_back(r.callback);
  }
  for (IWiaEventCallback* c : targets) c->ImageEventCallback(event, deviceId, itemName);
}

// ---- devices ----

std::string DeviceId(const TScanSource& s) { return s.Name(); }

// A camera's pictures, kept while the process runs.
struct TCameraState {
  struct TPicture {
    int32_t number;
    size_t folder;
    // Deleted pictures stay in the vector and are only marked, so enumeration has to skip them.
    bool deleted = false;
  };
  std::vector<std::string> folders{"100TEST", "101TEST"};
  std::vector<TPicture> pictures;
  // The highest picture number given out. It never goes down, so a deleted picture's number is not
  // used again.
  int32_t taken = 0;
};

std::mutex gCamerasLock;
// Each camera's state, with the source it belongs to (an address may be reused).
std::map<const TScanSource*, std::pair<std::weak_ptr<TScanSource>, std::shared_ptr<TCameraState>>>& Cameras() {
  // The weak pointer lets a source be destroyed while its entry remains; the shared state is what
  // open devices hold in common.
  static std::map<const TScanSource*, std::pair<std::weak_ptr<TScanSource>, std::shared_ptr<TCameraState>>> cameras;
  return cameras;
}

// Null unless the source is a test source in camera mode, so it also serves as the test for a
// camera.
TTestScanSource* CameraSource(TScanSource* s) {
  auto* t = dynamic_cast<TTestScanSource*>(s);
  return t && t->camera ? t : nullptr;
}

// The source must be a camera, as camera is used without a check; CreateDevice makes sure of this
// before calling.
std::shared_ptr<TCameraState> CameraOf(const std::shared_ptr<TScanSource>& source) {
  auto* camera = CameraSource(source.get());
  std::lock_guard lock(gCamerasLock);
  auto& [owner, state] = Cameras()[source.get()];
  // An entry whose weak pointer no longer leads to this source was left by an earlier one at the
  // same address, so the pictures start afresh.
  if (!state || owner.lock() != source) {
    owner = source;
    state = std::make_shared<TCameraState>();
    // The first half, rounded up, goes to folder 0: of 5 pictures, 1 to 3 go there and 4 and 5 go
    // to folder 1.
    for (int32_t i = 1; i <= camera->cameraPictures; ++i)
      state->pictures.push_back({i, size_t(i <= (camera->cameraPictures + 1) / 2 ? 0 : 1)});
    state->taken = camera->cameraPictures;
  }
  return state;
}

// Collects a page until the source reports its end. The geometry is checked first because
// bytesPerLine is a divisor below.
TScanStatus ReadAll(TScanSource& source, const TScanParameters& p, std::vector<uint8_t>& rows, int32_t& lines) {
  rows.clear();
  if (p.bytesPerLine <= 0 || p.pixelsPerLine <= 0) return kvssInval;
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    int32_t n = 0;
    const TScanStatus status = source.Read(chunk.data(), int32_t(chunk.size()), n);
    if (status == kvssEof) break;
    if (status != kvssGood) return status;
    // Stops a page at 1 GiB, which also keeps its byte count within int32_t. A negative n counts
    // as nothing read.
    if (rows.size() + size_t(std::max(n, 0)) > (size_t(1) << 30)) return kvssNoMem;
    rows.insert(rows.end(), chunk.begin(), chunk.begin() + std::max(n, 0));
  }
  // Counts complete rows only: 1000 bytes at 300 a line make 3 lines.
  lines = int32_t(int64_t(rows.size()) / p.bytesPerLine);
  // A negative line count sets no limit, and the data alone decides the height.
  if (p.lines >= 0) lines = std::min(lines, p.lines);
  return lines > 0 ? kvssGood : kvssIoError;
}

// A cancel becomes WIA_S_FALSE, which is not an error; statuses without a case of their own become
// WIA_E_FAIL.
int32_t Result(TScanStatus status) {
  switch (status) {
    case kvssGood: return WIA_OK;
    case kvssCancelled: return WIA_S_FALSE;
    case kvssJammed: return WIA_E_PAPER_JAM;
    case kvssNoDocs: return WIA_E_PAPER_EMPTY;
    case kvssDeviceBusy: return WIA_E_DEVICE_BUSY;
    case kvssNoMem: return WIA_E_OUTOFMEMORY;
    default: return WIA_E_FAIL;
  }
}

// Sends one page: header, data in bands, then message last.
int32_t SendPage(IWiaDataCallback* callback, const TWiaGuid& format, std::vector<uint8_t> bytes, int32_t last) {
  // Runs before the size is taken, so the header and the percentages fit the changed bytes.
  if (gHostile && gHostile->page) gHostile->page(bytes);
  std::vector<uint8_t> header(kWiaDataHeaderSize, 0);
  const int32_t size = kWiaDataHeaderSize, total = int32_t(bytes.size()), pages = 1;
  // The fields lie at offsets 0, 4, 20 and 24 and together fill the 28 bytes. The page count is 1
  // because each page gets a header of its own.
  std::memcpy(header.data(), &size, 4);
  std::memcpy(header.data() + 4, &format, 16);
  std::memcpy(header.data() + 20, &total, 4);
  std::memcpy(header.data() + 24, &pages, 4);
  // This hook may also resize the header, so the length sent is the vector's size and not the
  // constant.
  if (gHostile && gHostile->header) gHostile->header(header);
  if (callback->BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, int32_t(header.size()), header.data()) != WIA_OK)
    return WIA_S_FALSE;
  constexpr size_t kBand = 64 * 1024;
  for (size_t at = 0; at < bytes.size(); at += kBand) {
    const size_t n = std::min(kBand, bytes.size() - at);
    // Counts the band being sent: 150000 bytes give 43, 87 and 100. An empty page never enters the
    // loop, so there is no division by zero.
    const int32_t percent = int32_t((at + n) * 100 / bytes.size());
    if (callback->BandedDataCallback(IT_MSG_DATA, 0, percent, int32_t(at), int32_t(n), bytes.data() + at) != WIA_OK)
      return WIA_S_FALSE;
  }
  // The closing message tells the receiver whether another page may follow; a last of 0 leaves it
  // out.
  if (last != 0 && callback->BandedDataCallback(last, 0, 100, 0, 0, nullptr) != WIA_OK) return WIA_S_FALSE;
  return WIA_OK;
}

class TDevice;

enum TItemKind { ikRoot, ikScan, ikFolder, ikPicture };

// One class serves every node of the tree, with kind choosing the behaviour. Items own their
// device, and the device points back only weakly, so a tree is freed when its last item goes.
class TItem : public IWiaItem, public IWiaDataTransfer, public std::enable_shared_from_this<TItem> {
public:
  TItem(std::shared_ptr<TDevice> device, TItemKind kind, std::string name, int32_t index = 0);

  int32_t GetItemType(int32_t& type) override;
  int32_t EnumChildItems(std::vector<TWiaItemPtr>& children) override;
  // Points into the item, so it is valid only while the item lives; the same holds for
  // DataTransfer.
  IWiaPropertyStorage* Properties() override { return &store; }
  IWiaDataTransfer* DataTransfer() override { return kind == ikScan || kind == ikPicture ? this : nullptr; }
  int32_t DeviceCommand(const TWiaGuid& command, TWiaItemPtr& item) override;
  int32_t DeleteItem() override;
  int32_t DeviceDlg(QWidget* parent, int32_t flags, int32_t intent, std::vector<TWiaItemPtr>& items) override;
  int32_t idtGetBandedData(IWiaDataCallback* callback) override;

  std::shared_ptr<TDevice> device;
  TItemKind kind;
  // The value -1 marks the DCIM folder, which holds the numbered folders rather than pictures.
  int32_t index;  // folder index or picture number
  TPropertyStore store;
  // The owning reference to the scan item; TDevice::scan only observes it.
  std::shared_ptr<TItem> scanChild;  // a scanner root's image item

private:
  int32_t ScanPages(IWiaDataCallback* callback);
  int32_t PictureData(IWiaDataCallback* callback);
};

// What the items of one tree share. The pointers to items are weak because items own the device;
// strong ones would form a cycle that is never freed.
class TDevice {
public:
  std::shared_ptr<TScanSource> source;
  std::shared_ptr<TCameraState> camera;  // null for a scanner
  std::weak_ptr<TItem> root, scan;
};

// Builds the scan settings from the properties of two items: the feeder choice sits on the root,
// the rest on the scan item. If either is gone, the default settings come back, so a client has to
// keep the root during a transfer.
TScanSettings ScanSettings(const TDevice& d) {
  TScanSettings t;
  const auto scan = d.scan.lock();
  const auto root = d.root.lock();
  if (!scan || !root) return t;
  t.resolution = scan->store.Int(WIA_IPS_XRES, 100);
  const int32_t type = scan->store.Int(WIA_IPA_DATATYPE, WIA_DATA_COLOR);
  const int32_t depth = scan->store.Int(WIA_IPA_DEPTH, 24);
  t.mode = type == WIA_DATA_THRESHOLD ? kvsmLineart : type == WIA_DATA_GRAYSCALE ? kvsmGray : kvsmColor;
  // The property counts bits per pixel, the setting bits per sample: 16 (gray) and 48 (color) both
  // mean 16, while 8 and 24 mean 8.
  t.depth = t.mode == kvsmLineart ? 1 : depth == 16 || depth == 48 ? 16 : 8;
  // The feeder bit decides: if both bits are set, the feeder is used.
  t.feeder = (root->store.Int(WIA_DPS_DOCUMENT_HANDLING_SELECT_ID, WIA_FLATBED) & WIA_FEEDER) != 0;
  return t;
}

// The reverse of ScanSettings. Color at 16 bits a sample is stored as a depth of 48.
void SetScanSettings(TDevice& d, const TScanSettings& t) {
  const auto scan = d.scan.lock();
  const auto root = d.root.lock();
  if (!scan || !root) return;
  const int32_t type = t.mode == kvsmLineart ? WIA_DATA_THRESHOLD : t.mode == kvsmGray ? WIA_DATA_GRAYSCALE : WIA_DATA_COLOR;
  const int32_t depth = t.mode == kvsmLineart ? 1 : (t.mode == kvsmColor ? 3 : 1) * t.depth;
  scan->store.WriteMultiple({{WIA_IPS_XRES, int32_t(t.resolution)}, {WIA_IPA_DATATYPE, type}});
  // Has to follow the data type, whose write resets the depth: 16-bit gray would otherwise end up
  // as 8.
  scan->store.WriteMultiple({{WIA_IPA_DEPTH, depth}});
  root->store.WriteMultiple({{WIA_DPS_DOCUMENT_HANDLING_SELECT_ID, t.feeder ? WIA_FEEDER : WIA_FLATBED}});
}

// Puts the count and the nominal value in front, in the layout Allowed expects: items 128 and 512
// with nominal 128 give {2, 128, 128, 512}.
std::vector<int32_t> IntList(const std::vector<int32_t>& items, int32_t nominal) {
  std::vector<int32_t> v{int32_t(items.size()), nominal};
  v.insert(v.end(), items.begin(), items.end());
  return v;
}

// Fills both the device list and the root item, so the two describe a device alike.
void InfoProperties(TPropertyStore& s, const TScanSource& source, bool camera) {
  s.Set(WIA_DIP_DEV_ID, DeviceId(source));
  s.Set(WIA_DIP_DEV_NAME, source.Model());
  // The type sits in the high word: 65536 for a scanner, 131072 for a camera.
  s.Set(WIA_DIP_DEV_TYPE, int32_t((camera ? 2 : 1) << 16));
  s.Set(WIA_DIP_DRIVER_VERSION, std::string("1.0"));
  s.Set(WIA_DIP_PORT_NAME, source.Name());
  s.Set(WIA_DIP_SERVER_NAME, std::string("local"));
  s.Set(WIA_DIP_VEND_DESC, source.Vendor());
}

// The order matters: PictureProperties takes the last entry as a picture's starting format, so
// JPEG wins where the source has JPEG pages.
std::vector<TWiaGuid> Formats(const TScanSource& source) {
  std::vector<TWiaGuid> formats{WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP};
  if (auto* t = dynamic_cast<const TTestScanSource*>(&source); t && !t->jpegPages.empty())
    formats.push_back(WiaImgFmt_JPEG);
  return formats;
}

void ScanProperties(TItem& item, const TScanSource& source) {
  const TScanCaps k = source.Caps();
  auto& s = item.store;
  const uint32_t rw = WIA_PROP_READ | WIA_PROP_WRITE;
  s.Set(WIA_IPA_ITEM_NAME, std::string("Scan"));
  const std::vector<TWiaGuid> formats = Formats(source);
  s.Set(WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP, rw | WIA_PROP_LIST, formats);
  // Several pages in one transfer are offered only by a source with a feeder.
  s.Set(WIA_IPA_TYMED, TYMED_CALLBACK, rw | WIA_PROP_LIST,
        IntList(k.hasFeeder ? std::vector<int32_t>{TYMED_CALLBACK, TYMED_MULTIPAGE_CALLBACK}
                            : std::vector<int32_t>{TYMED_CALLBACK},
                TYMED_CALLBACK));
  // In the order minimum, nominal, maximum, step; the step is raised to at least 1.
  const std::vector<int32_t> range{int32_t(k.minResolution), 100, int32_t(k.maxResolution),
                                   std::max(1, int32_t(k.resolutionStep))};
  s.Set(WIA_IPS_XRES, 100, rw | WIA_PROP_RANGE, range);
  s.Set(WIA_IPS_YRES, 100, rw | WIA_PROP_RANGE, range);
  std::vector<int32_t> types;
  for (TScanMode m : k.modes)
    types.push_back(m == kvsmLineart ? WIA_DATA_THRESHOLD : m == kvsmGray ? WIA_DATA_GRAYSCALE : WIA_DATA_COLOR);
  s.Set(WIA_IPA_DATATYPE, types.empty() ? WIA_DATA_COLOR : types.back(), rw | WIA_PROP_LIST, IntList(types, WIA_DATA_COLOR));
  // Each sample depth adds its gray and its color form: 8 and 16 give {1, 8, 16, 24, 48} after
  // sorting.
  std::vector<int32_t> depths{1};
  for (int32_t d : k.depths)
    if (d == 8 || d == 16) depths.insert(depths.end(), {d, 3 * d});
  std::sort(depths.begin(), depths.end());
  s.Set(WIA_IPA_DEPTH, 24, rw | WIA_PROP_LIST, IntList(depths, 24));
  // One resolution for both directions; the depth follows the data type.
  s.changed = [&item](int32_t id) {
    // Changes the values directly instead of through WriteMultiple, so the two resolutions do not
    // set each other off endlessly. The captured item owns this store, so the reference lives as
    // long as the handler.
    auto& p = item.store.props;
    if (id == WIA_IPS_XRES || id == WIA_IPS_YRES) p[id == WIA_IPS_XRES ? WIA_IPS_YRES : WIA_IPS_XRES].value = p[id].value;
    if (id == WIA_IPA_DATATYPE) {
      const int32_t type = item.store.Int(WIA_IPA_DATATYPE);
      p[WIA_IPA_DEPTH].value = int32_t(type == WIA_DATA_THRESHOLD ? 1 : type == WIA_DATA_GRAYSCALE ? 8 : 24);
    }
  };
}

std::vector<uint8_t> PictureRows(TTestScanSource& source, int32_t number, double resolution, TScanParameters& p) {
  TScanSettings settings;
  settings.resolution = resolution;
  std::vector<uint8_t> rows;
  p = source.Render(number, settings, rows);
  return rows;
}

// Gives a picture item its full property set and replaces the name passed to the constructor,
// which is why callers pass an empty one. Picture 7 becomes IMG_0007.
void PictureProperties(TItem& item, TTestScanSource& source) {
  auto& s = item.store;
  char name[16];
  std::snprintf(name, sizeof name, "IMG_%04d", item.index);
  s.Set(WIA_IPA_ITEM_NAME, std::string(name));
  const std::vector<TWiaGuid> formats = Formats(source);
  s.Set(WIA_IPA_FORMAT, formats.back(), WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST, formats);
  s.Set(WIA_IPA_TYMED, TYMED_CALLBACK, WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_LIST, IntList({TYMED_CALLBACK}, TYMED_CALLBACK));
  s.Set(WIA_IPS_XRES, 100);
  s.Set(WIA_IPS_YRES, 100);
  // The thumbnail: bottom-up rows of blue, green, red, each padded to 4 bytes.
  TScanParameters p;
  // Rendered anew for each item made, at a low resolution to keep the thumbnail small.
  const std::vector<uint8_t> rows = PictureRows(source, item.index, 40, p);
  const int32_t lines = int32_t(rows.size() / size_t(p.bytesPerLine));
  const std::vector<uint8_t> dib = KVScanDib(p, rows, lines, true);
  // Drops the 40-byte bitmap header and keeps the pixels alone, so a reader needs the width and
  // height properties to make sense of them.
  s.Set(WIA_IPC_THUMBNAIL, std::vector<uint8_t>(dib.begin() + 40, dib.end()));
  s.Set(WIA_IPC_THUMB_WIDTH, p.pixelsPerLine);
  s.Set(WIA_IPC_THUMB_HEIGHT, lines);
}

TItem::TItem(std::shared_ptr<TDevice> d, TItemKind k, std::string name, int32_t i)
    : device(std::move(d)), kind(k), index(i) {
  store.Set(WIA_IPA_ITEM_NAME, std::move(name));
}

int32_t TItem::GetItemType(int32_t& type) {
  switch (kind) {
    case ikRoot: type = int32_t(WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot); break;
    case ikFolder: type = int32_t(WiaItemTypeFolder); break;
    case ikScan: type = int32_t(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer); break;
    case ikPicture: type = int32_t(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer); break;
  }
  return WIA_OK;
}

// A scanner root hands out the same child every time. Camera folders and pictures are new objects
// on each call, so a property written on one does not show on the next.
int32_t TItem::EnumChildItems(std::vector<TWiaItemPtr>& children) {
  children.clear();
  if (kind == ikRoot && !device->camera) {
    if (scanChild) children.push_back(scanChild);
    return WIA_OK;
  }
  if (kind == ikRoot) {
    auto dcim = std::make_shared<TItem>(device, ikFolder, "DCIM", -1);
    children.push_back(dcim);
    return WIA_OK;
  }
  // Images have no children: the list stays empty and the answer is WIA_S_FALSE.
  if (kind != ikFolder || !device->camera) return WIA_S_FALSE;
  auto* source = CameraSource(device->source.get());
  if (index < 0) {
    for (size_t f = 0; f < device->camera->folders.size(); ++f)
      children.push_back(std::make_shared<TItem>(device, ikFolder, device->camera->folders[f], int32_t(f)));
    return WIA_OK;
  }
  for (const auto& p : device->camera->pictures)
    if (!p.deleted && p.folder == size_t(index)) {
      auto picture = std::make_shared<TItem>(device, ikPicture, "", p.number);
      PictureProperties(*picture, *source);
      children.push_back(picture);
    }
  return WIA_OK;
}

// Only the root takes commands. Synchronizing has nothing to do, because enumeration reads the
// camera's current list each time.
int32_t TItem::DeviceCommand(const TWiaGuid& command, TWiaItemPtr& item) {
  item = nullptr;
  if (kind != ikRoot) return WIA_E_INVALIDARG;
  if (command == WIA_CMD_SYNCHRONIZE) return WIA_OK;
  if (command != WIA_CMD_TAKE_PICTURE || !device->camera) return WIA_E_NOTSUPPORTED;
  auto* source = CameraSource(device->source.get());
  auto& state = *device->camera;
  const int32_t number = ++state.taken;
  // New pictures go into the last folder.
  state.pictures.push_back({number, state.folders.size() - 1});
  auto picture = std::make_shared<TItem>(device, ikPicture, "", number);
  PictureProperties(*picture, *source);
  item = picture;
  // Raised after the picture is in the list, so a callback that enumerates already finds it.
  RaiseEvent(WIA_EVENT_ITEM_CREATED, DeviceId(*device->source), std::get<std::string>(picture->store.props[WIA_IPA_ITEM_NAME].value));
  return WIA_OK;
}

// Marks the picture in the shared state, so other devices open on this camera lose it too.
// Deleting it a second time gives WIA_E_INVALIDARG.
int32_t TItem::DeleteItem() {
  if (kind != ikPicture) return WIA_E_INVALIDARG;
  for (auto& p : device->camera->pictures)
    if (p.number == index && !p.deleted) {
      p.deleted = true;
      // The callbacks may take pictures and so move the vector's contents; the return right after
      // keeps the loop from touching it again.
      RaiseEvent(WIA_EVENT_ITEM_DELETED, DeviceId(*device->source), "");
      return WIA_OK;
    }
  return WIA_E_INVALIDARG;
}

// A camera shows no dialog and answers with all its pictures. A scanner's dialog starts from the
// stored properties and writes the choice back, so the later transfer uses it.
int32_t TItem::DeviceDlg(QWidget* parent, int32_t, int32_t, std::vector<TWiaItemPtr>& items) {
  items.clear();
  if (kind != ikRoot) return WIA_E_INVALIDARG;
  if (device->camera) {
    // every picture of the camera
    std::vector<TWiaItemPtr> folders, pictures;
    EnumChildItems(folders);
    // Goes by index because the list grows during the walk: DCIM adds the numbered folders, which
    // are then visited in turn.
    for (size_t i = 0; i < folders.size(); ++i) {
      std::vector<TWiaItemPtr> children;
      folders[i]->EnumChildItems(children);
      for (auto& c : children) (static_cast<TItem&>(*c).kind == ikFolder ? folders : items).push_back(c);
    }
    return items.empty() ? WIA_S_FALSE : WIA_OK;
  }
  TScanSettings settings = ScanSettings(*device);
  if (!KVRunScanSettingsDialog(parent, *device->source, settings)) return WIA_S_FALSE;
  SetScanSettings(*device, settings);
  // This root owns the scan item, so the weak pointer still leads to it.
  items.push_back(device->scan.lock());
  return WIA_OK;
}

int32_t TItem::idtGetBandedData(IWiaDataCallback* callback) {
  if (!callback) return WIA_E_INVALIDARG;
  return kind == ikPicture ? PictureData(callback) : ScanPages(callback);
}

// Starts the source once for each page and sends each page as soon as it is read. The loop ends at
// the page count, an empty feeder, an error or a cancel by the receiver.
int32_t TItem::ScanPages(IWiaDataCallback* callback) {
  TScanSource& source = *device->source;
  const auto root = device->root.lock();
  if (!root) return WIA_E_FAIL;
  const TScanSettings settings = ScanSettings(*device);
  const bool multi = store.Int(WIA_IPA_TYMED) == TYMED_MULTIPAGE_CALLBACK;
  // A count of 0 means until the feeder is empty. Without both the multipage transfer and the
  // feeder, exactly one page is scanned.
  const int32_t pages = multi && settings.feeder ? root->store.Int(WIA_DPS_PAGES_ID, 0) : 1;
  const TWiaGuid format = std::get<TWiaGuid>(store.props[WIA_IPA_FORMAT].value);
  auto* test = dynamic_cast<TTestScanSource*>(&source);
  int32_t result = WIA_OK;
  int32_t sent = 0;
  for (int32_t page = 1; pages == 0 || page <= pages; ++page) {
    TScanParameters p;
    const TScanStatus status = source.Start(settings, p);
    // An empty feeder after a sent page is the normal end; before the first page it is reported as
    // WIA_E_PAPER_EMPTY.
    if (status == kvssNoDocs && sent > 0) break;
    std::vector<uint8_t> rows;
    int32_t lines = 0;
    const TScanStatus read = status == kvssGood ? ReadAll(source, p, rows, lines) : status;
    if (read != kvssGood) {
      result = Result(read);
      break;
    }
    std::vector<uint8_t> bytes;
    if (format == WiaImgFmt_JPEG) {
      // JPEG data comes from the test source's prepared pages, in order; a page beyond them ends
      // the transfer with an error.
      if (!test || size_t(page) > test->jpegPages.size()) {
        result = WIA_E_FAIL;
        break;
      }
      bytes = test->jpegPages[size_t(page) - 1];
    } else {
      bytes = KVScanDib(p, rows, lines, true, settings.resolution);
      if (format == WiaImgFmt_BMP) bytes = KVScanBmpFile(bytes);
    }
    ++sent;
    // With a count of 0 no page is ever known to be the last, so each one closes with the new-page
    // message.
    const bool last = !multi || page == pages;
    result = SendPage(callback, format, std::move(bytes), last ? IT_MSG_TERMINATION : IT_MSG_NEW_PAGE);
    if (result != WIA_OK || last) break;
  }
  // Sends the termination the loop could not: with 5 pages asked for and 3 sheets in the feeder,
  // the third page ended with a new-page message. When sent equals pages, it has already gone out.
  if (result == WIA_OK && multi && pages != sent && sent > 0 &&
      callback->BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, nullptr) != WIA_OK)
    result = WIA_S_FALSE;
  // Reached however the loop ended, so the source is not left in the middle of a job.
  source.Cancel();
  return result;
}

int32_t TItem::PictureData(IWiaDataCallback* callback) {
  auto* source = CameraSource(device->source.get());
  if (!source) return WIA_E_FAIL;
  const TWiaGuid format = std::get<TWiaGuid>(store.props[WIA_IPA_FORMAT].value);
  std::vector<uint8_t> bytes;
  if (format == WiaImgFmt_JPEG) {
    if (source->jpegPages.empty()) return WIA_E_FAIL;
    // Picture numbers start at 1 and wrap around the pages: with 3 pages, picture 5 takes the
    // second.
    bytes = source->jpegPages[size_t(index - 1) % source->jpegPages.size()];
  } else {
    TScanParameters p;
    // Uses the same resolution that the picture's read-only properties report.
    const std::vector<uint8_t> rows = PictureRows(*source, index, 100, p);
    bytes = KVScanDib(p, rows, int32_t(rows.size() / size_t(p.bytesPerLine)), true, 100);
    if (format == WiaImgFmt_BMP) bytes = KVScanBmpFile(bytes);
  }
  return SendPage(callback, format, std::move(bytes), IT_MSG_TERMINATION);
}

// ---- the manager ----

class TManager : public IWiaDevMgr {
public:
  int32_t EnumDeviceInfo(std::vector<std::shared_ptr<IWiaPropertyStorage>>& devices) override {
    devices.clear();
    for (const auto& source : KVScanSources()) {
      auto info = std::make_shared<TPropertyStore>();
      InfoProperties(*info, *source, CameraSource(source.get()) != nullptr);
      devices.push_back(info);
    }
    return WIA_OK;
  }

  // Builds a new tree on each call, so two clients of a scanner keep separate properties, while
  // camera clients share the picture list through CameraOf.
  int32_t CreateDevice(const std::string& id, TWiaItemPtr& root) override {
    root = nullptr;
    for (const auto& source : KVScanSources())
      if (DeviceId(*source) == id) {
        auto device = std::make_shared<TDevice>();
        device->source = source;
        auto* camera = CameraSource(source.get());
        if (camera) device->camera = CameraOf(source);
        auto r = std::make_shared<TItem>(device, ikRoot, source->Model());
        InfoProperties(r->store, *source, camera != nullptr);
        if (!camera) {
          const bool feeder = source->Caps().hasFeeder;
          // The nominal value and the mask: without a feeder the mask is 2, so choosing the feeder
          // is refused.
          r->store.Set(WIA_DPS_DOCUMENT_HANDLING_SELECT_ID, WIA_FLATBED, WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_FLAG,
                       std::vector<int32_t>{WIA_FLATBED, feeder ? WIA_FEEDER | WIA_FLATBED : WIA_FLATBED});
          r->store.Set(WIA_DPS_PAGES_ID, 1, WIA_PROP_READ | WIA_PROP_WRITE | WIA_PROP_RANGE,
                       std::vector<int32_t>{0, 1, feeder ? 1000 : 1, 1});
          auto scan = std::make_shared<TItem>(device, ikScan, "Scan");
          ScanProperties(*scan, *source);
          device->scan = scan;
          // Without this reference the scan item would be destroyed at the end of the block, as
          // the device holds it only weakly.
          r->scanChild = scan;
        }
        device->root = r;
        root = r;
        return WIA_OK;
      }
    return WIA_E_INVALIDARG;
  }

  // Works on one copy of the source list, so the chosen index fits the names shown. The id is
  // written only when a device was chosen.
  int32_t SelectDeviceDlgID(QWidget* parent, int32_t, int32_t, std::string& id) override {
    const auto sources = KVScanSources();
    if (sources.empty()) return WIA_S_NO_DEVICE_AVAILABLE;
    std::vector<std::string> names;
    for (const auto& s : sources) names.push_back(s->Model());
    const int chosen = gSelectDialog ? gSelectDialog(names, 0) : KVRunScanSelectDialog(parent, names, 0);
    if (chosen < 0 || chosen >= int(sources.size())) return WIA_S_FALSE;
    id = DeviceId(*sources[size_t(chosen)]);
    return WIA_OK;
  }

  int32_t RegisterEventCallbackInterface(const TWiaGuid& event, IWiaEventCallback* callback,
                                         std::shared_ptr<void>& registration) override {
    if (!callback) return WIA_E_INVALIDARG;
    std::lock_guard lock(gEventsLock);
    auto it = Registrations().insert(Registrations().end(), TRegistration{event, callback});
    // The pointer is null, but its deleter still runs when the last copy goes, and that removes
    // the entry. Success therefore shows in the result code, not in the pointer.
    registration = std::shared_ptr<void>(nullptr, [it](void*) {
      std::lock_guard lock(gEventsLock);
      Registrations().erase(it);
    });
    return WIA_OK;
  }
};

}  // namespace

// An installed factory may answer null, which callers must take as the service being absent.
std::shared_ptr<IWiaDevMgr> KVCreateWiaDevMgr() { return gFactory ? gFactory() : std::make_shared<TManager>(); }

void KVSetWiaDevMgrFactory(std::function<std::shared_ptr<IWiaDevMgr>()> factory) { gFactory = std::move(factory); }

void KVSetWiaSelectDialog(TKVWiaSelectDialog dialog) { gSelectDialog = std::move(dialog); }

// Keeps only the pointer; pass null before the object is destroyed.
void KVSetWiaHostile(const TKVWiaHostile* hostile) { gHostile = hostile; }

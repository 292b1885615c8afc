/*
 * Drives WIA devices: lists them, connects to one, mirrors its items as a tree, reads and writes
 * their properties and transfers pages into bitmaps. Most calls connect to the first device by
 * themselves when none is connected, and take the first image item when given none. In a transfer
 * the driver feeds a data callback, which gathers one page and hands it to GetPage; that decodes
 * it and passes on the bitmap, resolution and parameters. Device events arrive through separate
 * callbacks that set LastEvent, which Transfer polls after taking a picture. Item pointers given
 * out belong to the tree and die when it is rebuilt or another device is connected.
 */
#include "imaging/io/wia.h"

#include <QThread>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/system_helpers.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

// Bit k becomes set element k + 1: 0x5 has bits 0 and 2 and gives elements 1 and 3. The removed
// flag lies outside that run and is tested by itself. witMask is added to each set that is not
// empty.
TKVWiaItemType KVWiaItemType(uint32_t bits) {
  TKVWiaItemType set;
  for (int k = 0; k <= 17; ++k)
    if (bits & (1u << k)) set.Include(TKVWiaItemTypeElement(k + 1));
  if (bits & WiaItemTypeRemoved) set.Include(witRemoved);
  if (!set.Empty()) set.Include(witMask);
  return set;
}

TWiaValue TKVWiaValues::GetValues(int32_t index) const {
  return index >= 0 && size_t(index) < Values.size() ? Values[size_t(index)] : TWiaValue{};
}

// ---- events ----

class TKVWia::TEventCallBack : public IWiaEventCallback {
public:
  explicit TEventCallBack(TKVWia* owner) : owner_(owner) {}
  int32_t ImageEventCallback(const TWiaGuid& event, const std::string&, const std::string&) override {
    TKVWiaEvent e = kveNone;
    if (event == WIA_EVENT_TREE_UPDATED) e = kveTreeUpdated;
    else if (event == WIA_EVENT_ITEM_CREATED) e = kveItemCreated;
    else if (event == WIA_EVENT_ITEM_DELETED) e = kveItemDeleted;
    // Other events are accepted but leave LastEvent alone, so they cannot end the wait in
    // Transfer.
    if (e == kveNone) return WIA_OK;
    // Set before the handler runs, so the handler can read which event it was called for.
    owner_->LastEvent = e;
    owner_->DoItemsTreeUpdated();
    return WIA_OK;
  }

private:
  TKVWia* owner_;
};

// ---- data callback ----

namespace {

// Gathers each page's header and data and hands the page on; every page starts a new buffer.
class TWiaDataCallBack : public IWiaDataCallback {
public:
  // Both pointers are valid only during the call: the buffer is cleared right after it. False ends
  // the transfer as failed.
  std::function<bool(const uint8_t* header, const uint8_t* data, int64_t length)> getPage;
  std::function<bool(int32_t percent)> progress;
  bool failed = false;  // a page could not be taken

  // Expects a header, then any number of data blocks, then a new-page or termination message that
  // completes the page. WIA_S_FALSE is the answer that asks the driver to stop.
  int32_t BandedDataCallback(int32_t message, int32_t, int32_t percent, int32_t, int32_t length,
                             const uint8_t* buffer) override {
    switch (message) {
      case IT_MSG_DATA_HEADER:
        if (length < kWiaDataHeaderSize || !buffer) return Fail();
        std::memcpy(header_, buffer, kWiaDataHeaderSize);
        headerReceived_ = true;
        data_.clear();
        break;
      case IT_MSG_DATA:
        if (length < 0 || (length > 0 && !buffer)) return Fail();
        // Caps a page at 1 GiB, so a driver that never ends its page cannot use up the memory.
        if (data_.size() + size_t(length) > kMaxPage) return Fail();
        data_.insert(data_.end(), buffer, buffer + length);
        break;
      case IT_MSG_TERMINATION:
      case IT_MSG_NEW_PAGE:
        if (headerReceived_ && getPage) {
          // Lowered before the page is handed on, so a termination that follows a new-page message
          // without a fresh header does not deliver the page twice.
          headerReceived_ = false;
          const bool ok = getPage(header_, data_.data(), int64_t(data_.size()));
          data_.clear();
          if (!ok) return Fail();
        }
        headerReceived_ = false;
        break;
      default:
        break;
    }
    // A cancel by the user does not set failed; only a page that could not be taken does.
    if (progress && !progress(percent)) return WIA_S_FALSE;
    return WIA_OK;
  }

private:
  static constexpr size_t kMaxPage = size_t(1) << 30;
  int32_t Fail() {
    failed = true;
    return WIA_S_FALSE;
  }
  uint8_t header_[kWiaDataHeaderSize] = {};
  bool headerReceived_ = false;
  std::vector<uint8_t> data_;
};

// False when an uncompressed DIB holds fewer bytes than its header promises (the reader would
// leave the missing rows blank and call the page read).
bool DibComplete(const uint8_t* dib, int64_t length) {
  // For example 10 pixels of 24 bits make 240 bits, (240 + 31) / 32 * 4 = 32 bytes a row; with 5
  // rows and a 40-byte header, 200 bytes must be there.
  if (length < 40) return false;
  uint32_t size, colours, compression;
  int32_t width, height;
  uint16_t bits;
  // Copied out byte by byte because the DIB may start at an odd place, such as 14 bytes into a BMP
  // file, where a direct 32-bit read could be misaligned.
  std::memcpy(&size, dib, 4);
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  std::memcpy(&bits, dib + 14, 2);
  std::memcpy(&compression, dib + 16, 4);
  std::memcpy(&colours, dib + 32, 4);
  if (size < 40 || compression != 0) return true;  // left to the reader
  // A count of 0 means the full palette: 8 bits give 256 entries, or 1024 bytes at 4 bytes each.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  const int64_t stride = (int64_t(std::abs(int64_t(width))) * bits + 31) / 32 * 4;
  int64_t pixels;
  // A negative height marks a top-down image and counts by its size. Width and height come from
  // the device and can be large enough to overflow 64 bits; such a header is refused.
  if (__builtin_mul_overflow(stride, std::abs(int64_t(height)), &pixels)) return false;
  const int64_t need = int64_t(size) + int64_t(bits <= 8 ? colours : 0) * 4 + pixels;
  return length >= need;
}

std::string TextOf(const TWiaValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

}  // namespace

// ---- construction ----

TKVWia::TKVWia(TComponent* owner) : Host(owner) {
  manager_ = KVCreateWiaDevMgr();
  // Without a manager the object still stands: connecting fails and the device list stays empty.
  if (!manager_) return;
  for (const TWiaGuid* event : {&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED, &WIA_EVENT_TREE_UPDATED}) {
    auto callBack = std::make_unique<TEventCallBack>(this);
    std::shared_ptr<void> registration;
    if (manager_->RegisterEventCallbackInterface(*event, callBack.get(), registration) == WIA_OK)
      registrations_.push_back(std::move(registration));
    // Kept even when the registration failed. The manager was given a bare pointer, so the
    // callback must live as long as its registration, which is why the destructor drops the
    // registrations first.
    eventCallBacks_.push_back(std::move(callBack));
  }
}

TKVWia::~TKVWia() {
  registrations_.clear();  // no event reaches this object from here on
  root_.reset();
  EmptyDeviceInfo();
  manager_.reset();
}

// ---- devices ----

void TKVWia::FillDevices() {
  // Destroys the old entries, so pointers from GetDevicesInfo do not outlast a refill.
  EmptyDeviceInfo();
  if (!manager_) return;
  std::vector<std::shared_ptr<IWiaPropertyStorage>> list;
  if (manager_->EnumDeviceInfo(list) != WIA_OK) return;
  for (const auto& storage : list) {
    std::vector<TWiaValue> v;
    // The order of the identifiers fixes the meaning of v[0] to v[6] below. A device that does not
    // return all seven values is left out.
    if (!storage || storage->ReadMultiple({WIA_DIP_DEV_ID, WIA_DIP_DEV_NAME, WIA_DIP_DEV_TYPE, WIA_DIP_DRIVER_VERSION,
                                           WIA_DIP_PORT_NAME, WIA_DIP_SERVER_NAME, WIA_DIP_VEND_DESC},
                                          v) != WIA_OK ||
        v.size() != 7)
      continue;
    auto info = std::make_unique<TKVWiaDeviceInfo>();
    info->ID = TextOf(v[0]);
    info->Name = TextOf(v[1]);
    const int32_t* type = std::get_if<int32_t>(&v[2]);
    // The kind of device sits in the upper 16 bits: 0x00020001 gives 2, a camera. A missing type,
    // or one other than 2 and 3, counts as a scanner.
    const uint32_t high = type ? uint32_t(*type) >> 16 : 0;
    info->DeviceType = high == 2 ? kvwDigitalCamera : high == 3 ? kvwStreamingVideo : kvwScanner;
    info->DriverVersion = TextOf(v[3]);
    info->PortName = TextOf(v[4]);
    info->ServerName = TextOf(v[5]);
    info->VendorDescription = TextOf(v[6]);
    devices_.push_back(std::move(info));
  }
}

void TKVWia::EmptyDeviceInfo() { devices_.clear(); }

TKVWiaDeviceInfo* TKVWia::GetDevicesInfo(int32_t index) {
  if (devices_.empty()) FillDevices();
  return index >= 0 && size_t(index) < devices_.size() ? devices_[size_t(index)].get() : nullptr;
}

int32_t TKVWia::GetDevicesInfoCount() {
  // Counting has a side effect: it connects to the first device when none is connected.
  if (!root_) ConnectToDefault();
  if (devices_.empty()) FillDevices();
  return int32_t(devices_.size());
}

bool TKVWia::ConnectTo(int32_t index) {
  if (!manager_) return false;
  // The old tree goes first, so a failed attempt leaves no connection rather than the former one.
  // DeviceIndex takes the new index even then.
  root_.reset();
  DeviceIndex = index;
  TKVWiaDeviceInfo* info = GetDevicesInfo(index);
  if (!info) return false;
  auto root = std::make_unique<TKVWiaItem>();
  if (manager_->CreateDevice(info->ID, root->WiaItem) != WIA_OK || !root->WiaItem) return false;
  root_ = std::move(root);
  // Each connection resets this choice: on for scanners and video, off for cameras. A caller who
  // wants another value must set it after connecting.
  ShootOnTransfer = info->DeviceType != kvwDigitalCamera;
  FillItemChildren(root_.get());
  return true;
}

void TKVWia::ConnectToDefault() {
  if (!root_) ConnectTo(0);
}

// Not a plain query: it tries to connect to the first device and then tells whether a connection
// stands.
bool TKVWia::Connected() {
  ConnectToDefault();
  return root_ != nullptr;
}

bool TKVWia::ConnectToUsingDialog() {
  if (!manager_) return false;
  // Dropped before the dialog opens, so cancelling it leaves the object unconnected.
  root_.reset();
  std::string id;
  if (manager_->SelectDeviceDlgID(Host ? KVFindHandle(Host) : nullptr, 0, 0, id) != WIA_OK) return false;
  if (devices_.empty()) FillDevices();
  // The dialog returns an ID while ConnectTo takes an index, so the ID is looked up in the device
  // list.
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i]->ID == id) return ConnectTo(int32_t(i));
  return false;
}

void TKVWia::ReadType(TKVWiaItem& item) {
  int32_t type = 0;
  if (item.WiaItem && item.WiaItem->GetItemType(type) == WIA_OK) item.TypeFlags = KVWiaItemType(uint32_t(type));
}

// Appends to SubItems without clearing them, so a caller refilling a node must empty it first, as
// UpdateItems does. A failed enumeration leaves the node without new children.
void TKVWia::FillItemChildren(TKVWiaItem* item) {
  if (!item || !item->WiaItem) return;
  ReadType(*item);
  std::vector<TWiaItemPtr> children;
  if (item->WiaItem->EnumChildItems(children) != WIA_OK) return;
  for (auto& child : children) {
    if (!child) continue;
    auto node = std::make_unique<TKVWiaItem>();
    node->WiaItem = child;
    ReadType(*node);
    // Taken before the move; the node stays at its address when its owner goes into the vector, so
    // the pointer holds for the recursion.
    TKVWiaItem* added = node.get();
    item->SubItems.push_back(std::move(node));
    if (added->TypeFlags.Contains(witFolder)) FillItemChildren(added);
  }
}

void TKVWia::UpdateItems() {
  if (!root_) return;
  // Deletes each node below the root; item pointers taken earlier are invalid from here on.
  root_->SubItems.clear();
  FillItemChildren(root_.get());
}

namespace {

// Searches depth first, children from the back when last is set: three children are tried as 2, 1,
// 0. The image test comes first, so an item that is both image and folder is returned itself.
// Items that are neither are not entered.
TKVWiaItem* FindImage(TKVWiaItem* item, bool last) {
  if (item->TypeFlags.Contains(witImage)) return item;
  if (!item->TypeFlags.Contains(witFolder)) return nullptr;
  const size_t n = item->SubItems.size();
  for (size_t i = 0; i < n; ++i)
    if (TKVWiaItem* found = FindImage(item->SubItems[last ? n - 1 - i : i].get(), last)) return found;
  return nullptr;
}

}  // namespace

bool TKVWia::GetDefaultItem(TKVWiaItem*& item, bool last) {
  // An item already given is kept, without a check that it belongs to the present tree.
  if (item) return true;
  if (!root_) return false;
  item = FindImage(root_.get(), last);
  return item != nullptr;
}

// ---- properties ----

TKVWiaItem* TKVWia::ItemOrDefault(TKVWiaItem* item) {
  // Connects if need be. What comes back is null or has a WiaItem, so the property methods test
  // only Properties() after it.
  if (!Connected()) return nullptr;
  if (!item) GetDefaultItem(item, false);
  return item && item->WiaItem ? item : nullptr;
}

TWiaValue TKVWia::GetItemProperty(int32_t propId, TKVWiaItem* item) {
  item = ItemOrDefault(item);
  if (!item || !item->WiaItem->Properties()) return {};
  std::vector<TWiaValue> values;
  if (item->WiaItem->Properties()->ReadMultiple({propId}, values) != WIA_OK || values.size() != 1) return {};
  // GUIDs leave as text; SetItemPropertyVariant turns such text back into a GUID, so a value read
  // here can be written again.
  if (auto* guid = std::get_if<TWiaGuid>(&values[0])) return guid->ToString();
  return values[0];
}

TWiaValue TKVWia::GetDeviceProperty(int32_t propId) {
  return Connected() ? GetItemProperty(propId, root_.get()) : TWiaValue{};
}

bool TKVWia::SetItemProperty(int32_t propId, int32_t value, TKVWiaItem* item) {
  return SetItemPropertyVariant(propId, value, item);
}

bool TKVWia::SetDeviceProperty(int32_t propId, int32_t value) {
  return Connected() && SetItemProperty(propId, value, root_.get());
}

bool TKVWia::SetItemPropertyVariant(int32_t propId, const TWiaValue& value, TKVWiaItem* item) {
  item = ItemOrDefault(item);
  if (!item || !item->WiaItem->Properties()) return false;
  TWiaValue written = value;
  TWiaGuid guid;
  // Text in GUID form is written as a GUID, other text as a string.
  if (auto* text = std::get_if<std::string>(&value); text && TWiaGuid::Parse(*text, guid)) written = guid;
  return item->WiaItem->Properties()->WriteMultiple({{propId, written}}) == WIA_OK;
}

// Device properties are written as whole numbers: 2.5 is rounded to 3 and the text "300" gives
// 300. "300 dpi" is refused because only 3 of its 7 characters were used, and text that is no
// number makes std::stoi throw.
bool TKVWia::SetDevicePropertyVariant(int32_t propId, const TWiaValue& value) {
  int32_t v = 0;
  if (auto* i = std::get_if<int32_t>(&value)) v = *i;
  else if (auto* d = std::get_if<double>(&value)) v = int32_t(std::lround(*d));
  else if (auto* s = std::get_if<std::string>(&value)) {
    try {
      size_t used = 0;
      v = std::stoi(*s, &used);
      if (used != s->size()) return false;
    } catch (...) {
      return false;
    }
  } else {
    return false;
  }
  return SetDeviceProperty(propId, v);
}

void TKVWia::GetItemPropertyAttrib(int32_t propId, TKVWiaItem* item, TKVWiaAttrib& attrib, TKVWiaValues& values) {
  // Cleared before anything can fail, so the caller never sees the values of an earlier call.
  values = TKVWiaValues();
  attrib = {};
  item = ItemOrDefault(item);
  if (!item || !item->WiaItem->Properties()) return;
  uint32_t flags = 0;
  TWiaValue v;
  if (item->WiaItem->Properties()->GetPropertyAttributes(propId, flags, v) != WIA_OK) return;
  // The position in this table is the number of the set element, so its order must follow
  // TKVWiaAttribElement.
  static const uint32_t bits[] = {WIA_PROP_READ,  WIA_PROP_WRITE, WIA_PROP_SYNC_REQUIRED, WIA_PROP_NONE,
                                  WIA_PROP_RANGE, WIA_PROP_LIST,  WIA_PROP_FLAG,          WIA_PROP_CACHEABLE};
  for (int i = 0; i < 8; ++i)
    if (flags & bits[i]) attrib.Include(TKVWiaAttribElement(i));
  if (auto* ints = std::get_if<std::vector<int32_t>>(&v)) {
    // Elements the driver left out read as 0 instead of past the end.
    const auto at = [&](size_t i) { return i < ints->size() ? TWiaValue((*ints)[i]) : TWiaValue(int32_t(0)); };
    if (attrib.Contains(kvwaRange)) {
      values.Min = at(0);
      values.Nominal = at(1);
      values.Max = at(2);
      values.Step = at(3);
    } else if (attrib.Contains(kvwaList) && !ints->empty()) {
      // the count is checked against the elements present
      const int64_t count = (*ints)[0];
      // A list holds its count, the nominal value and then the values: {3, 300, 100, 200, 300}
      // gives count 3, nominal 300 and 100, 200, 300. A count of 4 there exceeds 5 - 2 and leaves
      // the values empty.
      if (count < 0 || count > int64_t(ints->size()) - 2) return;
      values.Count = int32_t(count);
      values.Nominal = at(1);
      for (int64_t i = 0; i < count; ++i) values.Values.push_back((*ints)[size_t(i) + 2]);
    } else if (attrib.Contains(kvwaFlag)) {
      values.Nominal = at(0);
    }
  } else if (auto* guids = std::get_if<std::vector<TWiaGuid>>(&v); guids && attrib.Contains(kvwaList)) {
    // A GUID list is taken whole: there is no leading count or nominal value to skip, so the
    // nominal is set to 0.
    values.Count = int32_t(guids->size());
    values.Nominal = int32_t(0);
    for (const TWiaGuid& g : *guids) values.Values.push_back(g.ToString());
  }
}

// ---- dialogs and transfers ----

bool TKVWia::ShowAcquireDialog(bool singleImage) {
  if (!manager_ || !Connected()) return false;
  // The items chosen in the dialog replace the tree, so a later Transfer without an item takes the
  // first image among them. If the dialog fails, the root is left without children.
  root_->SubItems.clear();
  std::vector<TWiaItemPtr> items;
  if (root_->WiaItem->DeviceDlg(Host ? KVFindHandle(Host) : nullptr, singleImage ? 1 : 0, 0, items) != WIA_OK) return false;
  for (auto& i : items) {
    if (!i) continue;
    auto node = std::make_unique<TKVWiaItem>();
    node->WiaItem = i;
    ReadType(*node);
    TKVWiaItem* added = node.get();
    root_->SubItems.push_back(std::move(node));
    if (added->TypeFlags.Contains(witFolder)) FillItemChildren(added);
  }
  return true;
}

bool TKVWia::Transfer(TKVWiaItem* item, bool multiPage) {
  if (!manager_ || !Connected()) return false;
  GetDefaultItem(item, false);
  if (!item && !ShootOnTransfer) return false;
  const TKVWiaDeviceInfo* info = GetDevicesInfo(DeviceIndex);
  const bool camera = info && info->DeviceType == kvwDigitalCamera;
  // Multi-page transfer is tried first when wanted; a device that refuses it gets the single-page
  // setting instead.
  if (item && (!multiPage || !SetItemProperty(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, item)))
    SetItemProperty(WIA_IPA_TYMED, TYMED_CALLBACK, item);
  // From here on only source is used: UpdateItems below deletes the tree's nodes, and item may
  // point to one of them.
  TWiaItemPtr source = item ? item->WiaItem : nullptr;
  if (ShootOnTransfer) {
    // Reset before the command, so the loop below ends only on an event that came after it.
    LastEvent = kveNone;
    TWiaItemPtr made;
    root_->WiaItem->DeviceCommand(WIA_CMD_TAKE_PICTURE, made);
    if (camera) {
      // Waits for the camera to report its new item, at most 50 rounds of 100 ms, about 5 seconds,
      // and goes on even if no event came.
      for (int i = 0; i < 50; ++i) {
        TWiaItemPtr none;
        root_->WiaItem->DeviceCommand(WIA_CMD_SYNCHRONIZE, none);
        if (LastEvent != kveNone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      UpdateItems();
      TKVWiaItem* shot = nullptr;
      // The last image in the rebuilt tree is taken as the shot. An item returned by the command
      // itself takes precedence over it.
      if (GetDefaultItem(shot, true)) source = shot->WiaItem;
    }
    if (made) source = made;
  }
  if (!source) return false;
  IWiaPropertyStorage* props = source->Properties();
  // Written to source rather than item, because the picture just taken may have replaced it.
  if (props && RequestedFormat != kvtfDefault)
    props->WriteMultiple({{WIA_IPA_FORMAT, RequestedFormat == kvtfBitmap ? WiaImgFmt_MEMORYBMP : WiaImgFmt_JPEG}});
  IWiaDataTransfer* transfer = source->DataTransfer();
  if (!transfer) return false;
  TWiaDataCallBack callBack;
  callBack.getPage = [this](const uint8_t* header, const uint8_t* data, int64_t length) {
    return GetPage(header, data, length);
  };
  callBack.progress = OnTransferProgress;
  const int32_t result = transfer->idtGetBandedData(&callBack);
  if (ShootOnTransfer && RemoveShotAfterTransfer && camera) source->DeleteItem();
  // Both are tested: a driver may end with WIA_OK although a page was refused.
  return result == WIA_OK && !callBack.failed;
}

// Decodes one page and hands it on; false makes the data callback stop the transfer. The catch at
// the end keeps exceptions from passing through the driver that called.
bool TKVWia::GetPage(const uint8_t* header, const uint8_t* data, int64_t dataLength) {
  try {
    if (!header || (!data && dataLength > 0) || dataLength < 0) return false;
    TWiaGuid format;
    // The format GUID starts at byte 4 of the page header.
    std::memcpy(&format, header + 4, sizeof format);
    TKVBitmap scratch;
    TKVBitmap& bitmap = TargetBitmap ? *TargetBitmap : scratch;
    TKVMemStream stream(data, dataLength);
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting = false;
    TProgressRec progress;
    // The readers get this flag to report a failed or stopped decode; it is tested after the dump.
    progress.Aborting = &aborting;
    const bool jpeg = format == WiaImgFmt_JPEG;
    // WiaImgFmt_BMP data begins with the 14-byte file header, which DibComplete must not see. The
    // memory format starts at the DIB itself.
    const int64_t skip = format == WiaImgFmt_BMP ? 14 : 0;
    if ((format == WiaImgFmt_MEMORYBMP || format == WiaImgFmt_BMP) && dataLength >= skip &&
        DibComplete(data + skip, dataLength - skip)) {
      TKVMask* alpha = nullptr;
      BMPReadStream(stream, bitmap, dataLength, params, progress, false, format == WiaImgFmt_MEMORYBMP, alpha, true);
    } else if (jpeg) {
      ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, true, false, true);
    } else {
      aborting = true;  // a cut bitmap, or a format this program does not read
    }
    // Written before the result is tested, so pages that could not be decoded are dumped too.
    if (!RawDumpFileName.empty()) {
      TFileStream dump(RawDumpFileName, fmCreate);
      dump.Write(data, dataLength);
    }
    if (aborting || bitmap.GetWidth() == 0 || bitmap.GetHeight() == 0) return false;
    // A JPEG replaces the whole parameter record. A bitmap sets only resolution, sample layout and
    // size, and leaves the receiver's other values as they were.
    auto copy = [&](TIOParamsVals& to) {
      if (jpeg) {
        to.Assign(params);
        return;
      }
      to.SetDpiX(params.DpiX);
      to.SetDpiY(params.DpiY);
      to.BitsPerSample = params.BitsPerSample;
      to.SamplesPerPixel = params.SamplesPerPixel;
      to.Width = params.Width;
      to.Height = params.Height;
    };
    if (OnPageDecoded) {
      TIOParamsVals* target = nullptr;
      // The receiver may point target at a record of its own, which then gets the page's
      // parameters.
      OnPageDecoded(&bitmap, target);
      if (target) copy(*target);
    }
    LastPageDpi = TKVWProcessingInfo{params.DpiX, params.DpiY};
    if (auto* io = dynamic_cast<TKelvoraIO*>(Host)) copy(io->Params());
    return true;
  } catch (...) {
    return false;  // the page's receiver or a decoder raised: the transfer ends
  }
}

// ---- tree, thumbnails, events ----

namespace {

void AddNodes(TKVWia& wia, TKVWiaItem* item, TKVWiaTreeNode& node, bool showTypes) {
  // Indexed by the set element, so the order must follow the enumeration. The null entry holds the
  // place of an element that is not shown.
  static const char* const words[] = {" Free",       " Image",     " File",      " Folder",         " Root",
                                      " Analyze",    " Audio",     " Device",    " Deleted",        " Disconnected",
                                      " HPanorama",  " VPanorama", " Burst",     " Storage",        " Transfer",
                                      " Generated",  " HasAttachments", " Video", nullptr,          " Removed"};
  node.Data = item;
  node.Text = TextOf(wia.GetItemProperty(WIA_IPA_ITEM_NAME, item));
  if (showTypes) {
    node.Text += " ( ";
    for (int e = witFree; e <= witRemoved; ++e)
      if (words[e] && item->TypeFlags.Contains(TKVWiaItemTypeElement(e))) node.Text += words[e];
    node.Text += " )";
  }
  for (auto& sub : item->SubItems) {
    node.Children.emplace_back();
    // The reference to the new child stays good because its subtree is finished before the next
    // emplace_back can move the vector.
    AddNodes(wia, sub.get(), node.Children.back(), showTypes);
  }
}

}  // namespace

void TKVWia::FillTreeView(std::vector<TKVWiaTreeNode>& nodes, bool showTypes) {
  if (!root_) ConnectTo(0);
  if (!root_) return;
  // Adds one root node after those already in nodes; the caller's entries are kept.
  nodes.emplace_back();
  AddNodes(*this, root_.get(), nodes.back(), showTypes);
}

bool TKVWia::GetItemThumbnail(TKVWiaItem* item, TKVBitmap* bitmap) {
  if (!bitmap) return false;
  const TWiaValue data = GetItemProperty(WIA_IPC_THUMBNAIL, item);
  const TWiaValue w = GetItemProperty(WIA_IPC_THUMB_WIDTH, item);
  const TWiaValue h = GetItemProperty(WIA_IPC_THUMB_HEIGHT, item);
  auto* bytes = std::get_if<std::vector<uint8_t>>(&data);
  auto* width = std::get_if<int32_t>(&w);
  auto* height = std::get_if<int32_t>(&h);
  if (!bytes || !width || !height || *width <= 0 || *height <= 0) return false;
  // rows of blue, green, red, bottom-up, padded to 4 bytes: all must be present
  const int64_t stride = (int64_t(*width) * 3 + 3) / 4 * 4;
  if (stride * *height > int64_t(bytes->size())) return false;
  // Reached only after the checks, so a missing or short thumbnail leaves the caller's bitmap
  // untouched.
  bitmap->Allocate(*width, *height, kv24RGB);
  for (int32_t y = 0; y < *height; ++y)
    std::memcpy(bitmap->GetScanLine(*height - 1 - y), bytes->data() + stride * y, size_t(*width) * 3);
  return true;
}

void TKVWia::DoItemsTreeUpdated() {
  if (OnTreeEvent) OnTreeEvent(this);
}

// The image-acquisition service: a device manager over the registered scan sources, each device
// a tree of items with properties and attribute ranges, banded data transfers through a callback
// and device events. A scanner is a root folder with one image item; a camera (the test source's
// camera mode) holds its pictures in folders and takes new ones on command.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class QWidget;

// A 128-bit identifier, shown as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TWiaGuid {
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  uint8_t d4[8] = {};
  bool operator==(const TWiaGuid&) const = default;
  std::string ToString() const;
  // False unless text starts with a guid in braces (38 characters).
  static bool Parse(const std::string& text, TWiaGuid& out);
};

// A property value.
using TWiaValue = std::variant<std::monostate, int32_t, double, std::string, TWiaGuid, std::vector<uint8_t>,
                               std::vector<uint16_t>, std::vector<int32_t>, std::vector<TWiaGuid>>;

// Results.
constexpr int32_t WIA_OK = 0;
constexpr int32_t WIA_S_FALSE = 1;            // done, but the answer is no (a cancel, the end of a list)
constexpr int32_t WIA_E_FAIL = -1;
constexpr int32_t WIA_E_INVALIDARG = -2;
constexpr int32_t WIA_E_NOTSUPPORTED = -3;
constexpr int32_t WIA_E_PAPER_JAM = -4;
constexpr int32_t WIA_E_PAPER_EMPTY = -5;
constexpr int32_t WIA_E_DEVICE_BUSY = -6;
constexpr int32_t WIA_E_OUTOFMEMORY = -7;
constexpr int32_t WIA_S_NO_DEVICE_AVAILABLE = 2;

// Device information properties.
constexpr int32_t WIA_DIP_DEV_ID = 2;
constexpr int32_t WIA_DIP_VEND_DESC = 3;
constexpr int32_t WIA_DIP_DEV_TYPE = 5;  // high word: 1 scanner, 2 camera, 3 video
constexpr int32_t WIA_DIP_PORT_NAME = 6;
constexpr int32_t WIA_DIP_DEV_NAME = 7;
constexpr int32_t WIA_DIP_SERVER_NAME = 8;
constexpr int32_t WIA_DIP_DRIVER_VERSION = 15;
// Device properties.
constexpr int32_t WIA_DPS_DOCUMENT_HANDLING_SELECT_ID = 3088;  // FEEDER 1, FLATBED 2
constexpr int32_t WIA_DPS_PAGES_ID = 3096;                     // 0: every page
constexpr int32_t WIA_FEEDER = 1;
constexpr int32_t WIA_FLATBED = 2;
// Item properties.
constexpr int32_t WIA_IPA_ITEM_NAME = 4098;
constexpr int32_t WIA_IPA_DATATYPE = 4103;  // WIA_DATA_*
constexpr int32_t WIA_IPA_DEPTH = 4104;     // bits per pixel
constexpr int32_t WIA_IPA_FORMAT = 4106;
constexpr int32_t WIA_IPA_TYMED = 4108;
constexpr int32_t WIA_IPC_THUMBNAIL = 5122;
constexpr int32_t WIA_IPC_THUMB_WIDTH = 5123;
constexpr int32_t WIA_IPC_THUMB_HEIGHT = 5124;
constexpr int32_t WIA_IPS_XRES = 6147;
constexpr int32_t WIA_IPS_YRES = 6148;
constexpr int32_t WIA_DATA_THRESHOLD = 0;
constexpr int32_t WIA_DATA_GRAYSCALE = 2;
constexpr int32_t WIA_DATA_COLOR = 3;
constexpr int32_t TYMED_CALLBACK = 128;
constexpr int32_t TYMED_MULTIPAGE_CALLBACK = 512;

// Property flags.
constexpr uint32_t WIA_PROP_READ = 0x01;
constexpr uint32_t WIA_PROP_WRITE = 0x02;
constexpr uint32_t WIA_PROP_SYNC_REQUIRED = 0x04;
constexpr uint32_t WIA_PROP_NONE = 0x08;
constexpr uint32_t WIA_PROP_RANGE = 0x10;
constexpr uint32_t WIA_PROP_LIST = 0x20;
constexpr uint32_t WIA_PROP_FLAG = 0x40;
constexpr uint32_t WIA_PROP_CACHEABLE = 0x80;

// Item type bits: image is bit 0, then in this order up to bit 17; removed is bit 31.
constexpr uint32_t WiaItemTypeImage = 1u << 0;
constexpr uint32_t WiaItemTypeFile = 1u << 1;
constexpr uint32_t WiaItemTypeFolder = 1u << 2;
constexpr uint32_t WiaItemTypeRoot = 1u << 3;
constexpr uint32_t WiaItemTypeDevice = 1u << 6;
constexpr uint32_t WiaItemTypeTransfer = 1u << 13;
constexpr uint32_t WiaItemTypeRemoved = 1u << 31;

// Formats, commands and events.
extern const TWiaGuid WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP, WiaImgFmt_JPEG;
extern const TWiaGuid WIA_CMD_TAKE_PICTURE, WIA_CMD_SYNCHRONIZE;
extern const TWiaGuid WIA_EVENT_ITEM_CREATED, WIA_EVENT_ITEM_DELETED, WIA_EVENT_TREE_UPDATED;

// Data callback messages.
constexpr int32_t IT_MSG_DATA_HEADER = 1;
constexpr int32_t IT_MSG_DATA = 2;
constexpr int32_t IT_MSG_STATUS = 3;
constexpr int32_t IT_MSG_TERMINATION = 4;
constexpr int32_t IT_MSG_NEW_PAGE = 5;
// The data header, 28 bytes: size, format, buffer size, page count (little-endian).
constexpr int32_t kWiaDataHeaderSize = 28;

class IWiaPropertyStorage {
public:
  virtual ~IWiaPropertyStorage() = default;
  // One value per id (monostate for an unknown id); WIA_S_FALSE when none is known.
  virtual int32_t ReadMultiple(const std::vector<int32_t>& ids, std::vector<TWiaValue>& values) = 0;
  virtual int32_t WriteMultiple(const std::vector<std::pair<int32_t, TWiaValue>>& values) = 0;
  // The property's flags and, for range, list and flag properties, its attribute vector.
  virtual int32_t GetPropertyAttributes(int32_t id, uint32_t& flags, TWiaValue& values) = 0;
};

class IWiaDataCallback {
public:
  virtual ~IWiaDataCallback() = default;
  // WIA_OK goes on; WIA_S_FALSE cancels.
  virtual int32_t BandedDataCallback(int32_t message, int32_t status, int32_t percent, int32_t offset, int32_t length,
                                     const uint8_t* buffer) = 0;
};

class IWiaEventCallback {
public:
  virtual ~IWiaEventCallback() = default;
  virtual int32_t ImageEventCallback(const TWiaGuid& event, const std::string& deviceId,
                                     const std::string& itemName) = 0;
};

class IWiaItem;
using TWiaItemPtr = std::shared_ptr<IWiaItem>;

class IWiaDataTransfer {
public:
  virtual ~IWiaDataTransfer() = default;
  // Sends every page of the item through callback; WIA_OK when all arrived.
  virtual int32_t idtGetBandedData(IWiaDataCallback* callback) = 0;
};

class IWiaItem {
public:
  virtual ~IWiaItem() = default;
  virtual int32_t GetItemType(int32_t& type) = 0;
  virtual int32_t EnumChildItems(std::vector<TWiaItemPtr>& children) = 0;
  virtual IWiaPropertyStorage* Properties() = 0;
  // Null when the item transfers no data.
  virtual IWiaDataTransfer* DataTransfer() = 0;
  // item receives what the command made (a new picture), or null.
  virtual int32_t DeviceCommand(const TWiaGuid& command, TWiaItemPtr& item) = 0;
  virtual int32_t DeleteItem() = 0;
  // The device's scan dialog; items receives the items to transfer. WIA_S_FALSE when cancelled.
  virtual int32_t DeviceDlg(QWidget* parent, int32_t flags, int32_t intent, std::vector<TWiaItemPtr>& items) = 0;
};

class IWiaDevMgr {
public:
  virtual ~IWiaDevMgr() = default;
  // The information properties of every device.
  virtual int32_t EnumDeviceInfo(std::vector<std::shared_ptr<IWiaPropertyStorage>>& devices) = 0;
  virtual int32_t CreateDevice(const std::string& id, TWiaItemPtr& root) = 0;
  // The device selection; WIA_S_FALSE when cancelled, WIA_S_NO_DEVICE_AVAILABLE without devices.
  virtual int32_t SelectDeviceDlgID(QWidget* parent, int32_t deviceType, int32_t flags, std::string& id) = 0;
  // Calls callback for event on every device until registration is released.
  virtual int32_t RegisterEventCallbackInterface(const TWiaGuid& event, IWiaEventCallback* callback,
                                                 std::shared_ptr<void>& registration) = 0;
};

// A new device manager, or null when the service is absent.
std::shared_ptr<IWiaDevMgr> KVCreateWiaDevMgr();
// Installs a factory; null puts back the one over the registered scan sources.
void KVSetWiaDevMgrFactory(std::function<std::shared_ptr<IWiaDevMgr>()> factory);

// The device selection shown by SelectDeviceDlgID: device names and the default's index; answers
// the chosen index or -1. Null uses the installed scan dialogs.
using TKVWiaSelectDialog = std::function<int(const std::vector<std::string>& names, int current)>;
void KVSetWiaSelectDialog(TKVWiaSelectDialog dialog);

// Answers a device gives in place of the true ones (tests of hostile devices).
struct TKVWiaHostile {
  std::map<int32_t, TWiaValue> attributes;                 // property id: attribute vector
  std::function<void(std::vector<uint8_t>&)> thumbnail;   // changes each thumbnail
  std::function<void(std::vector<uint8_t>&)> page;        // changes each page's bytes
  std::function<void(std::vector<uint8_t>&)> header;      // changes each data header
};
void KVSetWiaHostile(const TKVWiaHostile* hostile);

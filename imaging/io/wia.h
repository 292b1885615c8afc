// The image-acquisition client: lists the devices, connects to one, mirrors its item tree, reads
// and writes item properties with their attributes, shows the device's dialog, takes pictures with
// cameras and transfers image items page by page into a target bitmap and its parameters.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/set.h"
#include "platform/wia.h"

class TComponent;
class TKVBitmap;
class TIOParamsVals;

// One acquired page. The receiver may hand back a parameter object in params; the layer then
// fills it with the page's parameters.
using TKVMultiCallBack = std::function<void(TKVBitmap* page, TIOParamsVals*& params)>;

// WIA device properties.
constexpr int32_t WIA_DPS_DOCUMENT_HANDLING_SELECT = WIA_DPS_DOCUMENT_HANDLING_SELECT_ID;
constexpr int32_t WIA_DPS_PAGES = WIA_DPS_PAGES_ID;

enum TKVWiaDeviceType : uint8_t { kvwScanner, kvwDigitalCamera, kvwStreamingVideo };
enum TKVTransferFormat : uint8_t { kvtfDefault, kvtfBitmap, kvtfJpeg };
enum TKVWiaEvent : uint8_t { kveNone, kveTreeUpdated, kveItemCreated, kveItemDeleted };

enum TKVWiaItemTypeElement : uint8_t {
  witFree, witImage, witFile, witFolder, witRoot, witAnalyze, witAudio, witDevice, witDeleted, witDisconnected,
  witHPanorama, witVPanorama, witBurst, witStorage, witTransfer, witGenerated, witHasAttachments, witVideo,
  witTwainCapabilityPassThrough, witRemoved, witMask
};
using TKVWiaItemType = TSet<TKVWiaItemTypeElement>;
// The set of a WIA item-type word.
TKVWiaItemType KVWiaItemType(uint32_t bits);

enum TKVWiaAttribElement : uint8_t {
  kvwaRead, kvwaWrite, kvwaSyncRequired, kvwaNone, kvwaRange, kvwaList, kvwaFlag, kvwaCacheable
};
using TKVWiaAttrib = TSet<TKVWiaAttribElement>;

class TKVWiaDeviceInfo {
public:
  std::string Name, ID;
  TKVWiaDeviceType DeviceType = kvwScanner;
  std::string DriverVersion, PortName, ServerName, VendorDescription;
};

class TKVWiaItem {
public:
  TWiaItemPtr WiaItem;
  std::vector<std::unique_ptr<TKVWiaItem>> SubItems;
  TKVWiaItemType TypeFlags;
};

class TKVWiaValues {
public:
  std::vector<TWiaValue> Values;
  TWiaValue Max = int32_t(0), Min = int32_t(0), Nominal = int32_t(0), Step = int32_t(0);
  int32_t Count = 0;
  TWiaValue GetValues(int32_t index) const;
};

// A node of FillTreeView's tree: the item's text and the item.
struct TKVWiaTreeNode {
  std::string Text;
  TKVWiaItem* Data = nullptr;
  std::vector<TKVWiaTreeNode> Children;
};

struct TKVWProcessingInfo {
  int32_t DpiX = 0, DpiY = 0;
};

class TKVWia {
public:
  explicit TKVWia(TComponent* owner = nullptr);
  virtual ~TKVWia();
  TKVWia(const TKVWia&) = delete;
  TKVWia& operator=(const TKVWia&) = delete;

  void FillDevices();
  void EmptyDeviceInfo();
  TKVWiaDeviceInfo* GetDevicesInfo(int32_t index);
  int32_t GetDevicesInfoCount();
  bool ConnectTo(int32_t index);
  void ConnectToDefault();
  // Lets the user choose a device; true when one was connected.
  virtual bool ConnectToUsingDialog();
  void UpdateItems();
  void FillItemChildren(TKVWiaItem* item);
  TKVWiaItem* GetRoot() const { return root_.get(); }
  // item kept when given, else the first (or, with last, the last) image item of the tree.
  bool GetDefaultItem(TKVWiaItem*& item, bool last);

  TWiaValue GetItemProperty(int32_t propId, TKVWiaItem* item = nullptr);
  TWiaValue GetDeviceProperty(int32_t propId);
  bool SetItemProperty(int32_t propId, int32_t value, TKVWiaItem* item = nullptr);
  virtual bool SetDeviceProperty(int32_t propId, int32_t value);
  bool SetItemPropertyVariant(int32_t propId, const TWiaValue& value, TKVWiaItem* item = nullptr);
  bool SetDevicePropertyVariant(int32_t propId, const TWiaValue& value);
  // Values is always filled in (empty when nothing could be read).
  void GetItemPropertyAttrib(int32_t propId, TKVWiaItem* item, TKVWiaAttrib& attrib, TKVWiaValues& values);

  bool ShowAcquireDialog(bool singleImage);
  // Transfers item (null: the default item), every page through OnPageDecoded; true when every
  // page arrived and was decoded.
  bool Transfer(TKVWiaItem* item, bool multiPage);
  virtual bool Transfer(bool multiPage) { return Transfer(nullptr, multiPage); }
  // Decodes one received page into TargetBitmap; false when it cannot be read.
  bool GetPage(const uint8_t* header, const uint8_t* data, int64_t dataLength);
  void FillTreeView(std::vector<TKVWiaTreeNode>& nodes, bool showTypes);
  bool GetItemThumbnail(TKVWiaItem* item, TKVBitmap* bitmap);
  void DoItemsTreeUpdated();

  bool HasManager() const { return manager_ != nullptr; }

  TComponent* Host = nullptr;
  // Called after each decoded page; the handler may hand back a parameter object to fill.
  TKVMultiCallBack OnPageDecoded;
  // The transfer's progress in per cent; false cancels it.
  std::function<bool(int32_t percent)> OnTransferProgress;
  bool ShootOnTransfer = true;
  bool RemoveShotAfterTransfer = false;
  std::string RawDumpFileName;
  TKVTransferFormat RequestedFormat = kvtfDefault;
  int32_t DeviceIndex = 0;
  std::function<void(TKVWia* sender)> OnTreeEvent;
  TKVWiaEvent LastEvent = kveNone;
  // The bitmap pages are decoded into; not owned.
  TKVBitmap* TargetBitmap = nullptr;
  TKVWProcessingInfo LastPageDpi;

  // The names the components use for the target bitmap and the page event.
  TKVBitmap*& ProcessingBitmap = TargetBitmap;
  TKVMultiCallBack& OnPage = OnPageDecoded;

private:
  class TEventCallBack;
  bool Connected();
  TKVWiaItem* ItemOrDefault(TKVWiaItem* item);
  void ReadType(TKVWiaItem& item);

  std::shared_ptr<IWiaDevMgr> manager_;
  std::vector<std::unique_ptr<TKVWiaDeviceInfo>> devices_;
  std::unique_ptr<TKVWiaItem> root_;
  std::vector<std::unique_ptr<TEventCallBack>> eventCallBacks_;
  std::vector<std::shared_ptr<void>> registrations_;
};

// What the program asks of a TWAIN scanner and what the scanner reported: the source list and
// the selected source, the capability values, the transfer choices, the application identity
// and the resources kept between acquisitions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/lists.h"
#include "platform/twain.h"

class QWidget;
class TComponent;
class TKVProxyWin;

// ICAP_FILTER + 1.
enum TKVTWFilter : uint8_t {
  kvtwUndefined,
  kvtwRed,
  kvtwGreen,
  kvtwBlue,
  kvtwNone,
  kvtwWhite,
  kvtwCyan,
  kvtwMagenta,
  kvtwYellow,
  kvtwBlack
};

// The source manager's entry point and the modal proxy window, kept between acquisitions.
struct TKVTWainShared {
  bool loaded = false;
  DSMENTRYPROC entry = nullptr;
  std::unique_ptr<QWidget> proxyHost;  // hidden top-level window holding the proxy
  std::unique_ptr<TKVProxyWin> proxy;
  TKVTWainShared();
  ~TKVTWainShared();
  TKVTWainShared(const TKVTWainShared&) = delete;
  TKVTWainShared& operator=(const TKVTWainShared&) = delete;
};

struct TKVTWSourceCaps {
  TKVDoubleList XResolution, YResolution, XScaling, YScaling;
  TKVIntegerList PixelType, BitDepth;
  double Gamma = 2.2;
  double PhysicalHeight = 0, PhysicalWidth = 0;
  bool FeederEnabled = false;
  TKVIntegerList Orientation;
  bool Indicators = true;
  double AcquireFrame[4] = {0, 0, 0, 0};  // left, top, right, bottom in inches
  bool BufferedTransfer = true;
  bool UseMemoryHandle = true;
  bool FileTransfer = false;
  bool DuplexEnabled = false;
  bool AcquireFrameEnabled = false;
  bool FeederLoaded = false;
  bool DuplexSupported = false;
  bool PaperDetectable = false;
  TKVDoubleList Contrast, Brightness, Threshold, Rotation;
  bool UndefinedImageSize = false;
  TKVIntegerList StandardSize;
  bool AutoFeed = false;
  bool AutoDeskew = false, AutoBorderDetection = false, AutoBright = false, AutoRotate = false;
  TKVTWFilter Filter = kvtwUndefined;

  // The twelve value lists, in a fixed order.
  std::vector<TKVList*> Lists();
};

class TKVTWainParams {
public:
  // A multi-image owner feeds, auto-feeds and scans both sides by default.
  explicit TKVTWainParams(TComponent* owner = nullptr, bool multiImageOwner = false);
  ~TKVTWainParams();
  TKVTWainParams(const TKVTWainParams&) = delete;
  TKVTWainParams& operator=(const TKVTWainParams&) = delete;

  void SetDefaultParams();
  void Assign(const TKVTWainParams& source);
  void FreeResources();
  void FillSourceListData();
  int32_t SourceCount();
  // The ProductName of entry index, empty past the end.
  std::string SourceName(int32_t index);
  // Case-insensitive prefix match; an empty name matches the first source.
  bool SelectSourceByName(const std::string& name);
  int32_t GetSelectedSource() const { return selectedSource_; }
  // A new index reads the new source's capabilities at once.
  void SetSelectedSource(int32_t index);
  int32_t GetDefaultSource();
  void FillCapabilities();
  bool GetFromScanner();
  // Sends the changed values, then reads everything back.
  bool Update();

  // The capabilities, read from the source on first use. Caps() gives them without reading
  // (UndefinedImageSize, BufferedTransfer, UseMemoryHandle, FileTransfer never need it).
  TKVTWSourceCaps& Capabilities();
  TKVTWSourceCaps& Caps() { return caps_; }

  double GetAcquireFrame(int32_t index);
  void SetAcquireFrame(int32_t index, double value);

  std::string GetAppVersionInfo() const { return appVersionInfo_; }
  std::string GetAppManufacturer() const { return appManufacturer_; }
  std::string GetAppProductFamily() const { return appProductFamily_; }
  std::string GetAppProductName() const { return appProductName_; }
  void SetAppVersionInfo(const std::string& v) { appVersionInfo_ = v.substr(0, 32); }
  void SetAppManufacturer(const std::string& v) { appManufacturer_ = v.substr(0, 32); }
  void SetAppProductFamily(const std::string& v) { appProductFamily_ = v.substr(0, 32); }
  void SetAppProductName(const std::string& v) { appProductName_ = v.substr(0, 32); }

  // The debug log, process-wide: setting a name creates that file empty.
  static void SetLogFile(const std::string& name);
  static std::string GetLogFile();

  // The window every TWAIN call is made under (the owner's), null when none.
  QWidget* OwnerWindow() const;
  TComponent* Owner() const { return owner_; }
  const std::vector<TW_IDENTITY>& SourceList() const { return sourceList_; }
  bool CapabilitiesRead() const { return capsRead_; }

  bool ShowSourceUI = true;
  bool SkipNegotiation = false;
  TKVTWainShared Shared;
  int32_t LastResultCode = 0;
  std::string LastResultText;

private:
  TComponent* owner_;
  bool multiImageOwner_;
  std::vector<TW_IDENTITY> sourceList_;
  int32_t selectedSource_ = 0;
  bool sourceListRead_ = false;
  bool capsRead_ = false;
  TKVTWSourceCaps caps_;
  std::string appVersionInfo_, appManufacturer_, appProductFamily_, appProductName_;
};

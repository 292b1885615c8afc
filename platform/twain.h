// TWAIN 1.9 protocol types and constants (32-bit layout: structures packed on 2 bytes), written
// from the published protocol. Memory handles are GlobalBlock pointers.
#pragma once
#include <cmath>
#include <cstdint>

class GlobalBlock;

using TW_HANDLE = GlobalBlock*;
using TW_MEMREF = void*;
using TW_BOOL = uint16_t;
using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;

#pragma pack(push, 2)

// Holds 32 characters with two bytes to spare for termination and even length.
typedef char TW_STR32[34];
typedef char TW_STR255[256];

// The value is Whole + Frac / 65536. Frac is unsigned and always adds, so -1.5 is Whole -2 with
// Frac 32768.
struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

struct TW_VERSION {
  TW_UINT16 MajorNum, MinorNum, Language, Country;
  TW_STR32 Info;
};

struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor, ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer, ProductFamily, ProductName;
};

// ConType tells which container structure the block in hContainer holds, so it must be looked at
// before the block is cast.
struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

// With 2-byte packing Item starts at offset 2 and the structure takes 6 bytes. Items narrower than
// 32 bits use the first bytes of Item.
struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};

// ItemList is the start of a variable tail, so sizeof does not give the container's size. The
// items begin at offset 14, and three 2-byte items need 20 bytes in all.
struct TW_ENUMERATION {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems, CurrentIndex, DefaultIndex;
  uint8_t ItemList[1];
};

struct TW_ARRAY {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  uint8_t ItemList[1];
};

// The five values are raw 32-bit items. With TWTY_FIX32 they hold the bits made by KVFix32Bits and
// must be converted before they are compared.
struct TW_RANGE {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue, MaxValue, StepSize, DefaultValue, CurrentValue;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI, ModalUI;
  TW_HANDLE hParent;  // the window, a QWidget*, carried as a handle
};

// The application passes in its message; the source answers through TWMessage, which is MSG_NULL
// when there is nothing to act on.
struct TW_EVENT {
  TW_MEMREF pEvent;  // a TMessage
  TW_UINT16 TWMessage;
};

struct TW_PENDINGXFERS {
  TW_UINT16 Count;
  TW_UINT32 Reserved;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode, Reserved;
};

// ImageLength is -1 while the length of the page is unknown. Only the first SamplesPerPixel
// entries of BitsPerSample count.
struct TW_IMAGEINFO {
  TW_FIX32 XResolution, YResolution;
  TW_INT32 ImageWidth, ImageLength;
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize, MaxBufSize, Preferred;
};

struct TW_MEMORY {
  TW_UINT32 Flags, Length;
  TW_MEMREF TheMem;
};

// BytesPerRow, Rows and YOffset describe the block just delivered, not the whole page.
struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow, Columns, Rows, XOffset, YOffset, BytesWritten;
  TW_MEMORY Memory;
};

struct TW_SETUPFILEXFER {
  TW_STR255 FileName;
  TW_UINT16 Format;
  TW_INT16 VRefNum;
};

struct TW_FRAME {
  TW_FIX32 Left, Top, Right, Bottom;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber, PageNumber, FrameNumber;
};

#pragma pack(pop)

// Checks that the packing is in force: 4 + 42 + 2 + 2 + 4 + 3 * 34 = 156. Natural alignment would
// move SupportedGroups from offset 50 to 52. The structure has no pointers, so the size also holds
// in a 64-bit build.
static_assert(sizeof(TW_IDENTITY) == 156);

using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF data);

// Data groups, data argument types, messages.
constexpr TW_UINT32 DG_CONTROL = 1, DG_IMAGE = 2;
constexpr TW_UINT16 DAT_CAPABILITY = 1, DAT_EVENT = 2, DAT_IDENTITY = 3, DAT_PARENT = 4, DAT_PENDINGXFERS = 5,
                    DAT_SETUPMEMXFER = 6, DAT_SETUPFILEXFER = 7, DAT_STATUS = 8, DAT_USERINTERFACE = 9;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101, DAT_IMAGELAYOUT = 0x0102, DAT_IMAGEMEMXFER = 0x0103,
                    DAT_IMAGENATIVEXFER = 0x0104, DAT_IMAGEFILEXFER = 0x0105;
constexpr TW_UINT16 MSG_NULL = 0, MSG_GET = 1, MSG_GETCURRENT = 2, MSG_GETDEFAULT = 3, MSG_GETFIRST = 4,
                    MSG_GETNEXT = 5, MSG_SET = 6, MSG_RESET = 7;
// These go from the source to the application, carried in TW_EVENT's TWMessage.
constexpr TW_UINT16 MSG_XFERREADY = 0x101, MSG_CLOSEDSREQ = 0x102, MSG_CLOSEDSOK = 0x103;
constexpr TW_UINT16 MSG_OPENDSM = 0x301, MSG_CLOSEDSM = 0x302;
constexpr TW_UINT16 MSG_OPENDS = 0x401, MSG_CLOSEDS = 0x402, MSG_USERSELECT = 0x403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x501, MSG_ENABLEDS = 0x502;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x601, MSG_ENDXFER = 0x701;

// Return codes and condition codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0, TWRC_FAILURE = 1, TWRC_CHECKSTATUS = 2, TWRC_CANCEL = 3, TWRC_DSEVENT = 4,
                    TWRC_NOTDSEVENT = 5, TWRC_XFERDONE = 6, TWRC_ENDOFLIST = 7;
// A TWRC_FAILURE says only that a call failed; the reason is one of these, fetched with
// DAT_STATUS.
constexpr TW_UINT16 TWCC_SUCCESS = 0, TWCC_BUMMER = 1, TWCC_LOWMEMORY = 2, TWCC_NODS = 3, TWCC_BADCAP = 6,
                    TWCC_BADPROTOCOL = 9, TWCC_BADVALUE = 10, TWCC_SEQERROR = 11, TWCC_BADDEST = 12,
                    TWCC_CAPUNSUPPORTED = 13, TWCC_CAPBADOPERATION = 14, TWCC_PAPERJAM = 20;

// Containers and item types.
constexpr TW_UINT16 TWON_ARRAY = 3, TWON_ENUMERATION = 4, TWON_ONEVALUE = 5, TWON_RANGE = 6,
                    TWON_DONTCARE16 = 0xFFFF;
// The item type fixes the width of a container item: 2 bytes for the 16-bit types and TWTY_BOOL, 4
// for the 32-bit types and TWTY_FIX32.
constexpr TW_UINT16 TWTY_INT16 = 1, TWTY_INT32 = 2, TWTY_UINT16 = 4, TWTY_UINT32 = 5, TWTY_BOOL = 6,
                    TWTY_FIX32 = 7, TWTY_STR255 = 0xC;
constexpr TW_UINT32 TWON_DONTCARE32 = 0xFFFFFFFF;

// Capabilities.
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100, ICAP_PIXELTYPE = 0x0101, ICAP_UNITS = 0x0102,
                    ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 CAP_CAPTION = 0x1001, CAP_FEEDERENABLED = 0x1002, CAP_FEEDERLOADED = 0x1003,
                    CAP_AUTOFEED = 0x1007, CAP_INDICATORS = 0x100B, CAP_PAPERDETECTABLE = 0x100D,
                    CAP_DUPLEX = 0x1012, CAP_DUPLEXENABLED = 0x1013;
constexpr TW_UINT16 ICAP_AUTOBRIGHT = 0x1100, ICAP_BRIGHTNESS = 0x1101, ICAP_CONTRAST = 0x1103,
                    ICAP_FILTER = 0x1106, ICAP_GAMMA = 0x1108, ICAP_ORIENTATION = 0x1110,
                    ICAP_PHYSICALWIDTH = 0x1111, ICAP_PHYSICALHEIGHT = 0x1112, ICAP_XRESOLUTION = 0x1118,
                    ICAP_YRESOLUTION = 0x1119, ICAP_PIXELFLAVOR = 0x111F, ICAP_PLANARCHUNKY = 0x1120,
                    ICAP_ROTATION = 0x1121, ICAP_SUPPORTEDSIZES = 0x1122, ICAP_THRESHOLD = 0x1123,
                    ICAP_XSCALING = 0x1124, ICAP_YSCALING = 0x1125, ICAP_BITDEPTH = 0x112B,
                    ICAP_UNDEFINEDIMAGESIZE = 0x112D, ICAP_AUTOMATICBORDERDETECTION = 0x1150,
                    ICAP_AUTOMATICDESKEW = 0x1151, ICAP_AUTOMATICROTATE = 0x1152;

// Capability values.
constexpr TW_UINT16 TWPT_BW = 0, TWPT_GRAY = 1, TWPT_RGB = 2, TWPT_PALETTE = 3;
constexpr TW_UINT16 TWSX_NATIVE = 0, TWSX_FILE = 1, TWSX_MEMORY = 2;
constexpr TW_UINT16 TWUN_INCHES = 0;
// Chocolate means that a 0 pixel is black, vanilla that a 0 pixel is white.
constexpr TW_UINT16 TWPF_CHOCOLATE = 0, TWPF_VANILLA = 1;
constexpr TW_UINT16 TWPC_CHUNKY = 0;
constexpr TW_UINT16 TWFF_TIFF = 0, TWFF_PICT = 1, TWFF_BMP = 2, TWFF_JFIF = 4, TWFF_PNG = 7;
// Bit flags that can be combined; TWMF_POINTER and TWMF_HANDLE tell how TheMem is to be read.
constexpr TW_UINT32 TWMF_APPOWNS = 1, TWMF_POINTER = 8, TWMF_HANDLE = 0x10;
constexpr TW_UINT16 TWLG_USA = 13, TWCY_USA = 1;

inline double KVFix32ToDouble(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

inline TW_FIX32 KVDoubleToFix32(double x) {
  // Rounds to the nearest 1/65536, halves away from zero. For -1.5 the product is -98304, which
  // splits into Whole -2 and Frac 0x8000. x must lie from -32768 to just below 32768 to fit.
  const int32_t v = x >= 0 ? int32_t(std::trunc(x * 65536 + 0.5)) : int32_t(std::trunc(x * 65536 - 0.5));
  return TW_FIX32{TW_INT16(v >> 16), TW_UINT16(v & 0xFFFF)};
}

// A FIX32 carried in a 32-bit container item.
inline TW_UINT32 KVFix32Bits(TW_FIX32 f) { return TW_UINT32(uint16_t(f.Whole)) | (TW_UINT32(f.Frac) << 16); }
// Whole is in the low half and Frac in the high half, so 100.5 travels as 0x80000064. Such bits do
// not sort in numeric order.
inline TW_FIX32 KVFix32FromBits(TW_UINT32 bits) { return TW_FIX32{TW_INT16(bits & 0xFFFF), TW_UINT16(bits >> 16)}; }

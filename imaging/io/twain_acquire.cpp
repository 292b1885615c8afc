// The TWAIN layer: source manager and sources, events, transfers, modal and non-modal acquisition.
#include "imaging/io/twain_acquire.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/core/temp_files.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/twain_internal.h"
#include "imaging/params/io_params.h"
#include "platform/global_block.h"
#include "platform/stream.h"
#include "platform/twain_source_manager.h"

// ---- log ----

namespace {

std::string gLogName;
FILE* gLogFile = nullptr;
int64_t gLastLogId = 0;
std::set<TKVTWainAcquisition*> gOpen;  // non-modal acquisitions not yet ended

void CloseLog() {
  if (gLogFile) std::fclose(gLogFile);
  gLogFile = nullptr;
}

struct TLogCloser {
  ~TLogCloser() { CloseLog(); }
} gLogCloser;

}  // namespace

// The file is created or emptied at once; Log then reopens it for appending. An empty name turns
// logging off.
void KVTW_SetLogFile(const std::string& name) {
  CloseLog();
  gLogName = name;
  if (!name.empty()) gLogFile = std::fopen(name.c_str(), "wb");
}

std::string KVTW_GetLogFile() { return gLogName; }

namespace kvtw {

// Each message closes and reopens the file in append mode and flushes it, so earlier lines are on
// file even if a source brings the process down.
void Log(const std::string& message) {
  if (gLogName.empty()) return;
  CloseLog();
  gLogFile = std::fopen(gLogName.c_str(), "ab");
  if (!gLogFile) return;
  const std::string line =
      QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString() + " : " + message + "\r\n";
  std::fwrite(line.data(), 1, line.size(), gLogFile);
  std::fflush(gLogFile);
}

}  // namespace kvtw

using kvtw::Log;

// The index is the TWAIN condition code. Codes 7 and 8 hold no text and, like those outside 0 to
// 21, give the fallback, for example "Unknown Condition 7".
std::string KVTW_ConditionText(int32_t n) {
  static const char* const texts[] = {
      "Operation worked.",
      "General failure. Unload Source immediately.",
      "Not enough memory to complete operation.",
      "Source Manager unable to find the specified Source.",
      "Source is connected to maximum supported number of applications.",
      "Source or Source Manager reported an error to the user and handled the error; no application action "
      "required.",
      "Capability not supported by Source or operation (get,set) is not supported on capability, or capability "
      "had dependencies on other capabilities and cannot be operated upon at this time",
      nullptr,
      nullptr,
      "Unrecognized operation triplet.",
      "Data parameter out of supported range.",
      "Illegal operation for current Source Manager Source state.",
      "Unknown destination in DSM_Entry.",
      "Capability not supported by Source.",
      "Operation not supported on capability.",
      "Capability has dependencies on other capabilities and cannot be operated upon at this time.",
      "File System operation is denied (file is protected).",
      "Operation failed because file already exists.",
      "File not found.",
      "Operation failed because directory is not empty.",
      "Transfer failed because of a feeder error",
      "Transfer failed because of a feeder error",
  };
  if (n >= 0 && n < int32_t(std::size(texts)) && texts[n]) return texts[n];
  return "Unknown Condition " + std::to_string(n);
}

// ---- calls ----

namespace {

// The entry point runs driver code; an exception from it becomes TWRC_FAILURE, so callers have
// just return codes to handle.
TW_UINT16 Entry(TKVTWainAcquisition& a, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                TW_MEMREF data) {
  try {
    return a.entry(&a.app, dest, dg, dat, msg, data);
  } catch (...) {
    return TWRC_FAILURE;
  }
}

// True for TWRC_SUCCESS alone. Callers that wait for another code, such as TWRC_XFERDONE or
// TWRC_DSEVENT, ignore the result and read lastCode. Without an entry point nothing is called and
// lastCode is TWRC_FAILURE.
bool Call(TKVTWainAcquisition& a, TW_IDENTITY* dest, const char* who, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
          TW_MEMREF data) {
  a.lastCode = TWRC_FAILURE;
  if (!a.entry) return false;
  a.lastCode = Entry(a, dest, dg, dat, msg, data);
  if (a.lastCode == TWRC_SUCCESS) return true;
  a.lastCondition = TWCC_SUCCESS;
  // TWAIN reports the reason for a failure through a separate status call to the same destination.
  // It goes through Entry and not Call, so it neither recurses nor overwrites lastCode; if it
  // fails too, the condition is TWCC_BUMMER.
  if (a.lastCode == TWRC_FAILURE || a.lastCode == TWRC_CHECKSTATUS) {
    TW_STATUS status{TWCC_BUMMER, 0};
    if (Entry(a, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) status.ConditionCode = TWCC_BUMMER;
    a.lastCondition = status.ConditionCode;
  }
  if (a.params) {
    a.params->LastResultCode = a.lastCode;
    a.params->LastResultText = KVTW_ConditionText(a.lastCondition);
    Log(who + a.params->LastResultText);
  }
  return false;
}

}  // namespace

// A null destination addresses the source manager itself.
bool kvtw::MgrCall(TKVTWainAcquisition& a, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return Call(a, nullptr, "KVTW_Mgr : ", dg, dat, msg, data);
}

// Addresses the source in a.source, which OpenSource must have opened.
bool kvtw::DSCall(TKVTWainAcquisition& a, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return Call(a, &a.source, "KVTW_DS : ", dg, dat, msg, data);
}

using kvtw::DSCall;
using kvtw::MgrCall;

namespace {

// The first failure is kept and later ones are ignored, since they are often consequences of it.
// Codes are stored for states 2 to 5; a failure in state 2 is recorded with TWCC_SEQERROR in place
// of the last condition.
void RecordFailure(TKVTWainAcquisition& a, int32_t state) {
  if (a.failure.state != 0) return;
  a.failure.state = state;
  if (state < 2 || state > 5) return;
  a.failure.code = a.lastCode;
  a.failure.condition = state < 3 ? TWCC_SEQERROR : a.lastCondition;
}

// At most 32 characters go into the zeroed 34-byte field, so a longer text is cut and still ends
// in a zero.
void Copy32(char (&dst)[34], const std::string& s) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, s.data(), std::min<size_t>(s.size(), 32));
}

void FillIdentity(TKVTWainAcquisition& a) {
  a.app = TW_IDENTITY{};
  a.app.Version.MajorNum = 1;
  a.app.Version.Language = TWLG_USA;
  a.app.Version.Country = TWCY_USA;
  a.app.ProtocolMajor = 1;
  a.app.ProtocolMinor = 9;
  a.app.SupportedGroups = DG_CONTROL | DG_IMAGE;
  // Selecting or listing sources runs without parameters; the identity then has empty names.
  if (!a.params) return;
  Copy32(a.app.Version.Info, a.params->GetAppVersionInfo());
  Copy32(a.app.Manufacturer, a.params->GetAppManufacturer());
  Copy32(a.app.ProductFamily, a.params->GetAppProductFamily());
  Copy32(a.app.ProductName, a.params->GetAppProductName());
}

// ---- manager and proxy window ----

bool LoadManager(TKVTWainAcquisition& a) {
  Log("KVTW_LoadSourceManager");
  // The state numbers are those of the TWAIN protocol: 1 nothing loaded, 2 manager loaded, 3
  // manager open, 4 source open, 5 source enabled, 6 transfer ready, 7 transferring. Each function
  // below checks the state it needs and moves it on only when its call succeeds.
  if (a.state >= 2) {
    Log("  KVTW_LoadSourceManager : already loaded");
    return true;
  }
  TKVTWainShared& s = *a.shared;
  // The entry point is kept in the shared record, so later acquisitions on the same record skip
  // the loading.
  if (!s.loaded) {
    s.entry = KVLoadTwainEntry();
    s.loaded = s.entry != nullptr;
  }
  if (s.loaded) {
    a.entry = s.entry;
    a.state = 2;
  }
  Log(a.state == 2 ? "  KVTW_LoadSourceManager : Ok" : "  KVTW_LoadSourceManager : FAILED!");
  return a.state == 2;
}

// Without force, just this acquisition lets go of the entry point, and the shared one stays for
// the next. With force the shared entry point is cleared too, and the next LoadManager has to
// fetch it again.
bool UnloadManager(TKVTWainAcquisition& a, bool force) {
  Log("KVTW_UnloadSourceManager");
  if (force && a.shared->loaded) {
    a.shared->loaded = false;
    a.shared->entry = nullptr;
    a.entry = nullptr;
    a.state = 1;
    Log("  KVTW_UnloadSourceManager : Unload OK");
  } else if (a.state == 2) {
    a.entry = nullptr;
    a.state = 1;
    Log("  KVTW_UnloadSourceManager not Unloaded, for future uses");
  }
  return a.state == 1;
}

QWidget* CreateProxyWindow(TKVTWainAcquisition& a) {
  Log("CreateProxyWindow");
  TKVTWainShared& s = *a.shared;
  if (!s.proxy) {
    // a window of its own: a parent's end would take it along while the record still holds it
    s.proxyHost = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    s.proxyHost->setWindowTitle("Acquire Proxy");
    s.proxy = std::make_unique<TKVProxyWin>(nullptr, nullptr);
    s.proxy->SetParentWindow(s.proxyHost.get());
    QCoreApplication::processEvents();
  }
  // The one shared proxy serves acquisitions in turn; this field decides whose source gets the
  // window's messages.
  s.proxy->Acquisition = &a;
  Log("  CreateProxyWindow : Ok");
  return s.proxy->AllocatedHandle();
}

void DestroyProxyWindow(TKVTWainShared& s, bool force, const TKVTWainAcquisition* a = nullptr) {
  Log("DestroyProxyWindow");
  // When an acquisition is given, the proxy is detached only if it still points to that one, so a
  // record that ends does not cut off another that took the proxy over.
  if (s.proxy && (!a || s.proxy->Acquisition == a)) s.proxy->Acquisition = nullptr;
  if (force) {
    s.proxy.reset();
    s.proxyHost.reset();
  }
  Log("  DestroyProxyWindow : Ok");
}

bool OpenManager(TKVTWainAcquisition& a, QWidget* parent) {
  Log("KVTW_OpenSourceManager");
  a.parentWindow = parent;
  // The manager gets the address of parentWindow, and CloseManager passes the same field again, so
  // it must keep its value while the manager is open.
  if (a.state == 2 && MgrCall(a, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &a.parentWindow)) a.state = 3;
  else RecordFailure(a, a.state);
  Log(a.state == 3 ? "  KVTW_OpenSourceManager : Ok" : "  KVTW_OpenSourceManager : FAILED!");
  return a.state == 3;
}

// Delivers what is still posted to the proxy window, so that it is handled before the next state
// change. Event type 0 stands for all types in Qt.
void EmptyQueue(TKVTWainAcquisition& a) {
  Log("KVTW_EmptyMessageQueue");
  if (a.proxy && a.proxy->AllocatedHandle()) QCoreApplication::sendPostedEvents(a.proxy->AllocatedHandle(), 0);
  Log("  KVTW_EmptyMessageQueue : end");
}

void CloseManager(TKVTWainAcquisition& a) {
  Log("KVTW_CloseSourceManager");
  // The manager can be closed from state 3 alone, so CloseSource has to come first.
  if (a.state != 3) return;
  EmptyQueue(a);
  if (MgrCall(a, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &a.parentWindow)) a.state = 2;
  Log(a.state == 2 ? "  KVTW_CloseSourceManager : Ok" : "  KVTW_CloseSourceManager : FAILED!");
}

bool OpenSource(TKVTWainAcquisition& a) {
  Log("KVTW_OpenSource");
  if (a.state != 3) {
    Log("  KVTW_OpenSource : already loaded");
    return false;
  }
  const std::string& name = a.sourceName;
  // A cleared identity asks the manager for the default source. It stays cleared when no name is
  // set, and also when the walk through the installed sources finds no product of that name.
  a.source = TW_IDENTITY{};
  if (!name.empty()) {
    TW_IDENTITY walk{};
    for (bool ok = MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &walk); ok;
         ok = MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &walk))
      if (std::strncmp(walk.ProductName, name.c_str(), 34) == 0) {
        a.source = walk;
        break;
      }
  }
  if (MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &a.source)) a.state = 4;
  else RecordFailure(a, 4);
  Log(a.state == 4 ? "  KVTW_OpenSource : Ok" : "  KVTW_OpenSource : FAILED!");
  return a.state == 4;
}

// Blocks the application's other windows while the source is active. Only windows that were
// visible and enabled are touched and remembered, so EnableTaskWindows does not enable one that
// was disabled before.
void DisableTaskWindows(TKVTWainAcquisition& a) {
  QWidget* own = a.proxy ? a.proxy->AllocatedHandle() : nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isEnabled() && (!own || w != own->window())) {
      w->setEnabled(false);
      a.disabledWindows.emplace_back(w);
    }
}

void EnableTaskWindows(TKVTWainAcquisition& a) {
  for (auto& w : a.disabledWindows)
    if (w) w->setEnabled(true);
  // With the list cleared, a repeated call does nothing; several ending paths rely on this.
  a.disabledWindows.clear();
}

bool EnableSource(TKVTWainAcquisition& a, QWidget* parent) {
  Log("KVTW_EnableSource");
  if (a.state != 4) {
    Log("  KVTW_EnableSource : already enabled");
    return false;
  }
  // The source's own dialog is hidden only when parameters exist and ask for it; otherwise it is
  // shown.
  a.ui.ShowUI = a.params && !a.params->ShowSourceUI ? 0 : 0xFFFF;
  a.ui.ModalUI = a.modal ? 1 : 0;
  a.ui.hParent = reinterpret_cast<TW_HANDLE>(parent);
  DisableTaskWindows(a);
  Log("  KVTW_EnableSource : ShowUI=" + std::to_string(a.ui.ShowUI) + " hParent=" + std::to_string(a.logId) +
      " ModalUI=" + std::to_string(a.ui.ModalUI));
  DSCall(a, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &a.ui);
  // The result of DSCall is not enough here: TWRC_CHECKSTATUS makes it false, yet the source is
  // enabled and just could not honour the request to hide its dialog. Only failure and cancel
  // count as refused, and the windows disabled above are then given back.
  if (a.lastCode == TWRC_FAILURE || a.lastCode == TWRC_CANCEL) {
    RecordFailure(a, 5);
    EnableTaskWindows(a);
    Log("  KVTW_EnableSource : FAILED!");
    return false;
  }
  a.state = 5;
  Log("  KVTW_EnableSource : Ok");
  return true;
}

// stop is set and the windows are enabled again even if the source refuses the call, so that the
// modal loop ends and the application stays usable.
void DisableSource(TKVTWainAcquisition& a) {
  Log("KVTW_DisableSource");
  a.stop = true;
  if (a.state == 5 && DSCall(a, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &a.ui)) a.state = 4;
  EnableTaskWindows(a);
  EmptyQueue(a);
  Log("  KVTW_DisableSource : end");
}

// Steps down one state at a time, 5 to 4 to 3. A refused step leaves the state as it is, and
// CloseManager then does nothing.
void CloseSource(TKVTWainAcquisition& a) {
  Log("KVTW_CloseSource");
  a.stop = true;
  if (a.state == 5) DisableSource(a);
  if (a.state == 4 && MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &a.source)) a.state = 3;
  Log(a.state == 3 ? "  KVTW_CloseSource : Ok" : "  KVTW_CloseSource : end");
}

// Brings the source back to state 5 from a transfer. MSG_ENDXFER acknowledges the current image,
// and MSG_RESET drops those still waiting. With 3 images pending the state goes 7, 6, 5; with none
// it goes from 7 to 5 directly. In lower states just stop is set and the queue emptied.
void AbortPending(TKVTWainAcquisition& a) {
  Log("KVTW_AbortAllPendingXfers");
  a.stop = true;
  if (a.state == 7 && DSCall(a, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &a.pending))
    a.state = a.pending.Count != 0 ? 6 : 5;
  if (a.state == 6 && DSCall(a, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &a.pending)) a.state = 5;
  EmptyQueue(a);
  Log("  KVTW_AbortAllPendingXfers : end");
}

// Acknowledges one image and keeps the rest. A source that does not know how many follow reports
// 0xFFFF, which counts as more to come.
void EndTransfer(TKVTWainAcquisition& a) {
  if (DSCall(a, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &a.pending)) a.state = a.pending.Count != 0 ? 6 : 5;
}

// ---- image information ----

TKVPixelFormat PageFormat(const TKVTWainAcquisition& a) {
  const TW_IMAGEINFO& i = a.info;
  // With native set, the source's depth is kept where a format exists for it; otherwise pages are
  // 1 bit or 24 bit. A 16-bit grey page becomes kv16g in the first case and kv24RGB in the second.
  if (a.native) {
    switch (i.BitsPerPixel) {
      case 1: return kv1g;
      case 8: return kv8g;
      case 16: return kv16g;
      case 48: return kv48RGB;
      default: return i.BitsPerPixel == 1 ? kv1g : kv24RGB;
    }
  }
  const bool oneBit = a.multi ? i.BitsPerPixel == 1 : i.BitsPerSample[0] == 1 && i.SamplesPerPixel == 1;
  return oneBit ? kv1g : kv24RGB;
}

void RecordInfo(TIOParamsVals& p, const TW_IMAGEINFO& i, bool withBits) {
  // Up to 8 bits per pixel count as one sample, so 4-bit grey gives 4 and 1, while 24 bits give 8
  // and 3. A depth not listed here leaves the earlier values in place.
  if (withBits) {
    if (i.BitsPerPixel == 16 && i.SamplesPerPixel == 1) {
      p.BitsPerSample = 16;
      p.SamplesPerPixel = 1;
    } else if (i.BitsPerPixel >= 1 && i.BitsPerPixel <= 8) {
      p.BitsPerSample = i.BitsPerPixel;
      p.SamplesPerPixel = 1;
    } else if (i.BitsPerPixel == 24) {
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 3;
    } else if (i.BitsPerPixel == 48) {
      p.BitsPerSample = 16;
      p.SamplesPerPixel = 3;
    }
  }
  // The resolution arrives as 16.16 fixed point and is rounded, so 299.7 becomes 300.
  p.DpiX = int32_t(std::lround(KVFix32ToDouble(i.XResolution)));
  p.DpiY = int32_t(std::lround(KVFix32ToDouble(i.YResolution)));
  p.Width = i.ImageWidth;
  p.Height = i.ImageLength;
  p.FreeColorMap();
}

// The largest image a page may claim.
constexpr int64_t kMaxPagePixels = int64_t(1) << 28;

// Reads the size and depth of the coming image and gets the page ready for it. In multi mode page
// receives a new bitmap that the caller has to free; otherwise the caller's own bitmap is used. On
// false the pending transfers have been aborted.
bool ImageInfo(TKVTWainAcquisition& a, TKVBitmap*& page) {
  try {
    a.info = TW_IMAGEINFO{};
    if (!DSCall(a, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &a.info)) {
      AbortPending(a);
      return false;
    }
    const TW_IMAGEINFO& i = a.info;
    // CopyBuffer handles uncompressed, interleaved grey or RGB rows only. Palette, planar or
    // compressed images therefore change from buffered to native transfer; file transfer is left
    // alone, as the file loader decodes the image.
    if (a.mode != 2 && (i.PixelType > TWPT_RGB || i.Planar || i.Compression != 0)) a.mode = 0;
    if (!a.multi && a.ioParams) RecordInfo(*a.ioParams, i, true);
    // A negative size means that the source learns it only while scanning. The page is then
    // allocated after the transfer.
    a.sizeUnknown = i.ImageWidth < 0 || i.ImageLength < 0;
    // The product is taken in 64 bits, since two 32-bit sides could overflow. An image of 16384 by
    // 16384 is just within the limit.
    if (!a.sizeUnknown && (i.ImageWidth == 0 || i.ImageLength == 0 ||
                           int64_t(i.ImageWidth) * i.ImageLength > kMaxPagePixels)) {
      AbortPending(a);
      return false;
    }
    const TKVPixelFormat format = PageFormat(a);
    if (a.multi) {
      page = new TKVBitmap();
      if (!a.sizeUnknown) page->Allocate(i.ImageWidth, i.ImageLength, format);
    } else if (!a.sizeUnknown && (page->GetWidth() != i.ImageWidth || page->GetHeight() != i.ImageLength ||
                                  page->GetPixelFormat() != format)) {
      page->Allocate(i.ImageWidth, i.ImageLength, format);
    }
    return true;
  } catch (...) {
    Log("exception!");
    AbortPending(a);
    return false;
  }
}

// ---- transfers ----

void SetAcquired(TKVTWainAcquisition& a) {
  // The data has arrived but the source still waits for MSG_ENDXFER, hence state 7; EndTransfer or
  // AbortPending sends it.
  a.state = 7;
  a.acquired = true;
}

// Sets the state in which TWAIN leaves a source after an unsuccessful transfer: a cancelled one
// must still be acknowledged from state 7, while after a failure the image stays pending in state
// 6.
void TransferRefused(TKVTWainAcquisition& a, TW_UINT16 code) {
  if (code == TWRC_CANCEL) {
    a.stop = true;
    a.state = 7;
  } else {
    a.state = 6;
  }
  // With its dialog hidden, the user has no way to retry or close the source, so MessageHook
  // disables it after the transfer.
  if ((code == TWRC_CANCEL || code == TWRC_FAILURE) && a.params && !a.params->ShowSourceUI) a.endAfterTransfer = true;
}

void NativeTransfer(TKVTWainAcquisition& a, TKVBitmap* page) {
  Log("Native transfer mode");
  TW_HANDLE dib = nullptr;
  DSCall(a, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
  // The application owns the handle the source returns; this frees it on every way out, including
  // a refused transfer.
  std::unique_ptr<GlobalBlock> owned(dib);
  // A finished transfer answers TWRC_XFERDONE, for which DSCall returns false, so lastCode
  // decides.
  if (a.lastCode == TWRC_XFERDONE && owned) {
    if (_CopyDIB2BitmapEx(*owned, page) == 0) {
      TransferRefused(a, TWRC_FAILURE);  // a DIB that cannot be read
      return;
    }
    SetAcquired(a);
    return;
  }
  TransferRefused(a, a.lastCode);
}

// Copies a block's rows into the page, clipped to the page and to the bytes the block holds.
void CopyBuffer(TKVBitmap* page, int64_t bits, const TW_IMAGEMEMXFER& x, const uint8_t* data, int64_t dataSize) {
  Log("CopyBuffer compression=" + std::to_string(x.Compression) + " BytesPerRow=" + std::to_string(x.BytesPerRow) +
      " Columns=" + std::to_string(x.Columns) + " Rows=" + std::to_string(x.Rows) +
      " XOffset=" + std::to_string(x.XOffset) + " YOffset=" + std::to_string(x.YOffset) +
      " BytesWritten=" + std::to_string(x.BytesWritten));
  const int64_t width = page->GetWidth(), height = page->GetHeight();
  // BytesWritten is the source's claim and dataSize what the block really holds; the smaller one
  // limits the reading.
  const int64_t present = std::min<int64_t>(x.BytesWritten, dataSize);
  if (x.XOffset >= width || x.BytesPerRow == 0) return;
  // On a page 100 wide, a block with XOffset 90 and 20 columns is cut to 10 columns. At 1 bit per
  // pixel these take (10 + 7) / 8 = 2 bytes per row.
  const int64_t columns = std::min<int64_t>(x.Columns, width - x.XOffset);
  const int64_t rowBytes = (columns * bits + 7) / 8;
  if (rowBytes > x.BytesPerRow) return;
  for (int64_t r = 0; r < x.Rows; ++r) {
    const int64_t y = int64_t(x.YOffset) + r;
    if (y >= height) break;
    const int64_t start = r * int64_t(x.BytesPerRow);
    // A row that is not completely present is dropped, along with those after it.
    if (start + rowBytes > present) break;
    const uint8_t* src = data + start;
    uint8_t* row = page->GetScanLine(int32_t(y));
    const int64_t x0 = x.XOffset;
    // Each depth is written only to the page formats named in its case; for other pairs the row
    // keeps its content.
    switch (bits) {
      case 1:
        if (page->GetPixelFormat() == kv1g) _CopyBits(row, src, int32_t(x0), 0, int32_t(columns), int32_t(rowBytes));
        break;
      case 8:
        if (page->GetPixelFormat() == kv8g) std::memcpy(row + x0, src, size_t(columns));
        else if (page->GetPixelFormat() == kv24RGB)
          for (int64_t c = 0; c < columns; ++c) row[(x0 + c) * 3] = row[(x0 + c) * 3 + 1] = row[(x0 + c) * 3 + 2] = src[c];
        break;
      case 16:
        // For a 24-bit page, the second byte of each little-endian sample, the high one, becomes
        // the grey value of all three channels.
        if (page->GetPixelFormat() == kv16g) std::memcpy(row + x0 * 2, src, size_t(columns * 2));
        else if (page->GetPixelFormat() == kv24RGB)
          for (int64_t c = 0; c < columns; ++c)
            row[(x0 + c) * 3] = row[(x0 + c) * 3 + 1] = row[(x0 + c) * 3 + 2] = src[c * 2 + 1];
        break;
      case 24:
        if (page->GetPixelFormat() == kv24RGB)
          _CopyBGR_RGB(reinterpret_cast<TRGB*>(row) + x0, reinterpret_cast<const TRGB*>(src), int32_t(columns));
        break;
      case 48:
        // The 48-bit page takes the samples as they come. The 24-bit page needs blue first, so red
        // (k = 0) goes to offset 2, and the high byte of each sample is kept: 0x80FF becomes 0x80.
        if (page->GetPixelFormat() == kv48RGB) std::memcpy(row + x0 * 6, src, size_t(columns * 6));
        else if (page->GetPixelFormat() == kv24RGB)
          for (int64_t c = 0; c < columns; ++c)
            for (int k = 0; k < 3; ++k) row[(x0 + c) * 3 + 2 - k] = src[c * 6 + k * 2 + 1];
        break;
      default:
        break;
    }
  }
  Log("CopyBuffer : Ok");
}

std::string ReadCaption(TKVTWainAcquisition& a) {
  TW_CAPABILITY c{CAP_CAPTION, TWON_DONTCARE16, nullptr};
  const bool ok = DSCall(a, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c);
  // The container passes to the caller, so it is taken over before the checks and freed on every
  // return.
  std::unique_ptr<GlobalBlock> block(c.hContainer);
  // The answer must be a single value in a block large enough for the structure before its type or
  // text is read; otherwise the caption is empty.
  if (!ok || c.ConType != TWON_ONEVALUE || !block || block->Size() < int64_t(sizeof(TW_ONEVALUE))) return {};
  TW_UINT16 type;
  std::memcpy(&type, block->Data(), 2);
  if (type != TWTY_STR255) return {};
  const char* text = reinterpret_cast<const char*>(block->Data()) + offsetof(TW_ONEVALUE, Item);
  const int64_t room = block->Size() - int64_t(offsetof(TW_ONEVALUE, Item));
  // The text ends at the first zero, after 256 bytes or at the end of the block, whichever comes
  // first, so a missing terminator does no harm.
  return std::string(text, strnlen(text, size_t(std::min<int64_t>(room, 256))));
}

// A strip held back until the page size is known: its header, for the position, and a copy of its
// bytes, because the transfer block is reused.
struct TKeptBlock {
  TW_IMAGEMEMXFER x;
  std::vector<uint8_t> bytes;
};

constexpr int64_t kMaxKept = int64_t(1) << 30;

// Fetches the image strip by strip into one block until the source answers TWRC_XFERDONE. With a
// known size each strip goes into the page at once; otherwise strips are kept and placed at the
// end.
void BufferedTransfer(TKVTWainAcquisition& a, TKVBitmap* page) {
  Log("buffered transfer mode");
  TW_SETUPMEMXFER setup{};
  if (!DSCall(a, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) || setup.Preferred == 0 ||
      setup.Preferred > (1u << 28)) {
    TransferRefused(a, TWRC_FAILURE);
    return;
  }
  Log("  KVTW_XferReady : DAT_SETUPMEMXFER Ok");
  GlobalBlock block(setup.Preferred);
  const bool handle = a.params->Caps().UseMemoryHandle;
  // Percent per row: at 2000 rows it is 0.05, so a strip ending at row 500 reports 25. It is 0 for
  // an unknown length, which turns progress off.
  const double factor = a.info.ImageLength > 0 ? 100.0 / a.info.ImageLength : 0;
  std::vector<TKeptBlock> kept;
  int64_t keptBytes = 0;
  bool first = true;
  TW_UINT32 firstY = 0;
  for (;;) {
    TW_IMAGEMEMXFER x;
    // All bits set is TWAIN's "don't care" value. A field the source leaves unfilled is then huge:
    // an XOffset like that lies beyond the page, and BytesWritten is cut to the block size below.
    std::memset(&x, 0xFF, sizeof x);
    x.Memory.Length = setup.Preferred;
    x.Memory.Flags = TWMF_APPOWNS | (handle ? TWMF_HANDLE : TWMF_POINTER);
    x.Memory.TheMem = handle ? static_cast<void*>(&block) : block.Data();
    const bool ok = DSCall(a, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    const TW_UINT16 code = ok ? TWRC_SUCCESS : a.lastCode;
    if (code == TWRC_SUCCESS || code == TWRC_XFERDONE) {
      if (a.multi) {
        const TW_UINT32 y = x.YOffset;
        if (first) firstY = y;
        // Rows are counted from the page's first strip, as a source may not restart at 0 for each
        // page. If the first strip is at 100, one at 164 lands on row 64, and one at 90 is held at
        // row 0.
        x.YOffset = y - std::min(firstY, y);
      }
      first = false;
      const int64_t written = std::min<int64_t>(x.BytesWritten, block.Size());
      if (a.sizeUnknown) {
        keptBytes += written;
        // Without a known size nothing else bounds the memory used, so the transfer is given up
        // above 1 GiB.
        if (keptBytes > kMaxKept) {
          TransferRefused(a, TWRC_FAILURE);
          return;
        }
        kept.push_back({x, std::vector<uint8_t>(block.Data(), block.Data() + written)});
      } else {
        CopyBuffer(page, a.info.BitsPerPixel, x, block.Data(), written);
      }
    }
    if (code == TWRC_XFERDONE) {
      Log("  KVTW_XferReady : TWRC_XFERDONE begin");
      a.caption = ReadCaption(a);
      if (!a.multi && a.ioParams) a.ioParams->FileName = a.caption;
      SetAcquired(a);
      if (a.sizeUnknown) {
        // The source is asked for the size again once the transfer is acknowledged. The state is
        // then 5 or 6, so XferReadyMulti does not acknowledge the page a second time.
        EndTransfer(a);
        a.info = TW_IMAGEINFO{};
        const bool info = DSCall(a, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &a.info);
        if (!info || a.info.ImageWidth <= 0 || a.info.ImageLength <= 0 ||
            int64_t(a.info.ImageWidth) * a.info.ImageLength > kMaxPagePixels) {
          // Without a usable size the strips cannot be placed, so the page no longer counts as
          // acquired.
          a.acquired = false;
          return;
        }
        if (!a.multi && a.ioParams) RecordInfo(*a.ioParams, a.info, true);
        page->Allocate(a.info.ImageWidth, a.info.ImageLength, PageFormat(a));
        for (const TKeptBlock& k : kept) CopyBuffer(page, a.info.BitsPerPixel, k.x, k.bytes.data(), int64_t(k.bytes.size()));
      }
      Log("  KVTW_XferReady : TWRC_SUCCESS or TWRC_XFERDONE end");
      return;
    }
    if (code == TWRC_FAILURE || code == TWRC_CANCEL) {
      Log(code == TWRC_FAILURE ? "  KVTW_XferReady : TWRC_FAILURE" : "  KVTW_XferReady : TWRC_CANCEL");
      // The shared abort flag makes XferReadyMulti stop before it asks for another page.
      if (code == TWRC_FAILURE && a.multi && a.progress && a.progress->Aborting) *a.progress->Aborting = true;
      TransferRefused(a, code);
      return;
    }
    if (a.progress && a.progress->OnProgress && factor > 0)
      a.progress->OnProgress(a.progress->Sender, int32_t(std::trunc((int64_t(x.YOffset) + x.Rows) * factor)));
    // A single page can be stopped between strips. State 7 makes AbortPending acknowledge the
    // unfinished image. For several pages the flag is looked at between pages, in XferReadyMulti.
    if (!a.multi && a.progress && a.progress->Aborting && *a.progress->Aborting) {
      a.state = 7;
      if (!a.params->ShowSourceUI) a.endAfterTransfer = true;
      return;
    }
  }
}

// A new file only this process can have made, whose name fits a TWAIN file name.
bool UniqueTransferFile(std::string& name) {
  try {
    std::unique_ptr<TFileStream> file = KVCreateTempFile("kelvoratwain", KVTempDirectory(), name);
    if (!file) return false;
    // The file is closed but stays on disk, keeping its name reserved until the source writes to
    // it.
    file.reset();
    if (name.size() <= 254) return true;
    std::remove(name.c_str());
  } catch (...) {
  }
  return false;
}

void FileTransfer(TKVTWainAcquisition& a, TKVBitmap* page) {
  Log("File transfer mode");
  TW_SETUPFILEXFER setup{};
  std::string name;
  if (!DSCall(a, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup) || !UniqueTransferFile(name)) {
    TransferRefused(a, TWRC_FAILURE);
    return;
  }
  // Deletes the temporary on every return below, whether or not the source wrote it.
  struct TRemove {
    std::string name;
    ~TRemove() { std::remove(name.c_str()); }
  } remove{name};
  std::memset(setup.FileName, 0, sizeof setup.FileName);
  std::memcpy(setup.FileName, name.data(), name.size());
  if (setup.Format != TWFF_TIFF && setup.Format != TWFF_BMP && setup.Format != TWFF_JFIF && setup.Format != TWFF_PNG)
    setup.Format = TWFF_BMP;
  setup.VRefNum = 0;
  // The source must accept the name and format before the transfer is started, because
  // DAT_IMAGEFILEXFER itself carries no data.
  if (!DSCall(a, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup)) {
    TransferRefused(a, a.lastCode);
    return;
  }
  DSCall(a, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  if (a.lastCode != TWRC_XFERDONE) {
    TransferRefused(a, a.lastCode);
    return;
  }
  TKelvoraIO io;
  io.SetAttachedKVBitmap(page);
  std::atomic<bool> aborting = false;
  try {
    io.LoadFromFileFormat(name, FindFileFormat(name, false));
  } catch (...) {
    aborting = true;
  }
  // A load that throws, is aborted or yields an empty bitmap is treated like a transfer the source
  // refused.
  if (aborting || io.Aborting || page->GetWidth() == 0) {
    TransferRefused(a, TWRC_FAILURE);
    return;
  }
  SetAcquired(a);
}

void TransferPage(TKVTWainAcquisition& a, TKVBitmap* page) {
  // ImageInfo may have switched the mode to native for this image, so it has to run first.
  switch (a.mode) {
    case 1: BufferedTransfer(a, page); break;
    case 2: FileTransfer(a, page); break;
    default: NativeTransfer(a, page); break;
  }
}

// Takes one image into the caller's bitmap. AbortPending then discards the rest, so a feeder with
// five sheets delivers only the first.
void XferReady(TKVTWainAcquisition& a) {
  Log("KVTW_XferReady");
  TKVBitmap* page = a.bitmap;
  if (!ImageInfo(a, page)) {
    a.endAfterTransfer = true;
    Log("KVTW_XferReady : ABORTED, image info not available!");
    a.stop = true;
    return;
  }
  TransferPage(a, page);
  a.stop = true;
  AbortPending(a);
  Log("  KVTW_XferReady : end");
}

void XferReadyMulti(TKVTWainAcquisition& a) {
  Log("KVTW_XferReadyMulti");
  for (;;) {
    Log("  KVTW_XferReadyMulti : getting another image");
    if (a.progress && a.progress->Aborting && *a.progress->Aborting) {
      AbortPending(a);
      return;
    }
    TKVBitmap* raw = nullptr;
    if (!ImageInfo(a, raw)) {
      a.endAfterTransfer = true;
      return;
    }
    std::unique_ptr<TKVBitmap> page(raw);
    // The flag is cleared to learn whether this page arrived, then joined with the old value, so a
    // failed last page does not hide earlier ones.
    const bool before = a.acquired;
    a.acquired = false;
    TransferPage(a, page.get());
    const bool got = a.acquired;
    a.acquired = before || got;
    if (got) {
      if (page->GetPixelFormat() == kv1g && a.invert1Bit) _Negative1BitEx(page.get());
      TIOParamsVals* params = nullptr;
      try {
        // The page is lent to the callback and freed after it. The callback may point params to a
        // record, which is filled after it returns and so must still exist then.
        if (a.multiCallBack) a.multiCallBack(page.get(), params);
      } catch (...) {
        // The exception ends here instead of passing through the source's message handling;
        // KVTW_Acquire returns false because of this flag.
        a.callBackFailed = true;
        a.endAfterTransfer = true;
        AbortPending(a);
        return;
      }
      page.reset();
      if (params) {
        RecordInfo(*params, a.info, true);
        params->FileName = a.caption;
      }
    }
    if (a.state == 7) EndTransfer(a);
    // State 6 means that another image is waiting, and the loop goes on; in other states the
    // acquisition is finished.
    if (a.state != 6) {
      a.stop = true;
      AbortPending(a);
      return;
    }
  }
}

// True when the message was the source's.
bool MessageHook(TKVTWainAcquisition& a, TMessage& message) {
  // A source takes events only once it is enabled. From then on each message of the proxy window
  // is offered to it first, and its answer tells whether an image is ready or it wants to close.
  if (a.state < 5) return false;
  TW_EVENT event{&message, MSG_NULL};
  DSCall(a, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  const bool claimed = a.lastCode == TWRC_DSEVENT;
  Log("KVTW_MessageHook : event.msg=$" + kvtw::Hex4(event.TWMessage));
  if (event.TWMessage == MSG_XFERREADY) {
    // A page callback may run an event loop and bring a second MSG_XFERREADY here; the flag keeps
    // a transfer from starting inside another.
    if (!a.transferring) {
      a.transferring = true;
      a.state = 6;
      if (a.multi) XferReadyMulti(a);
      else XferReady(a);
      a.transferring = false;
      // Left until the transfer is over, since disabling needs state 5.
      if (a.endAfterTransfer) DisableSource(a);
    }
  } else if (event.TWMessage == MSG_CLOSEDSREQ) {
    DisableSource(a);
    if (!a.modal) a.stop = true;  // the proxy ends the acquisition after this message
  }
  return claimed;
}

// Waits, handling events, until a page was acquired, the source is no longer enabled or stop is
// set. Several pages are not cut short by the acquired flag, because XferReadyMulti fetches them
// all within one message.
void ModalEventLoop(TKVTWainAcquisition& a) {
  Log("KVTW_ModalEventLoop");
  a.stop = false;
  QEventLoop loop;
  while (a.state > 4 && !a.acquired && !a.stop) loop.processEvents(QEventLoop::WaitForMoreEvents);
  a.stop = false;
  Log("  KVTW_ModalEventLoop : end");
}

void Prepare(TKVTWainAcquisition& a, TKVTWainParams& params, TKVTWainShared& shared, bool modal) {
  a.params = &params;
  a.shared = &shared;
  a.modal = modal;
  a.logId = ++gLastLogId;
  a.sourceName = params.SourceName(params.GetSelectedSource());  // fills the list before any open
  TKVTWSourceCaps& caps = params.Caps();
  if (params.SkipNegotiation && modal) caps.FileTransfer = true;
  // File transfer wins over buffered, and buffered over native, when more than one is set.
  // Skipping the negotiation means file transfer.
  a.mode = params.SkipNegotiation || caps.FileTransfer ? 2 : caps.BufferedTransfer ? 1 : 0;
  FillIdentity(a);
}

// Opens the manager with the modal proxy window; false after undoing what was done.
bool OpenWithProxy(TKVTWainAcquisition& a, QWidget* parent) {
  a.callerParent = parent;
  // The proxy comes first because its window is the parent handed to the manager.
  QWidget* proxy = CreateProxyWindow(a);
  a.proxy = a.shared->proxy.get();
  if (LoadManager(a) && OpenManager(a, proxy)) return true;
  UnloadManager(a, false);
  DestroyProxyWindow(*a.shared, false, &a);
  return false;
}

// Undoes OpenWithProxy in reverse order. The shared proxy and entry point stay for the next use
// until KVTW_FreeResources.
void CloseWithProxy(TKVTWainAcquisition& a) {
  CloseManager(a);
  UnloadManager(a, false);
  DestroyProxyWindow(*a.shared, false, &a);
  a.proxy = nullptr;
}

// Ends a non-modal acquisition: everything is closed and the record freed; the close callback
// runs last.
void Teardown(TKVTWainAcquisition* a) {
  // Removed first: the delayed deletions look the record up here and must not find one that is
  // ending.
  gOpen.erase(a);
  Log("_KVTWAINAcquireClose : begin");
  CloseSource(*a);
  CloseManager(*a);
  UnloadManager(*a, true);
  EnableTaskWindows(*a);
  // The callback is moved out because the record is gone by the time it runs. It may therefore
  // open a new acquisition.
  TKVCloseCallBack close = std::move(a->closeCallBack);
  delete a;
  if (close) close();
  Log("_KVTWAINAcquireClose : end");
}

}  // namespace

void KVTW_CopyBlock(TKVBitmap* page, int32_t bitsPerPixel, const TW_IMAGEMEMXFER& block, const uint8_t* data,
                    int64_t dataSize) {
  CopyBuffer(page, bitsPerPixel, block, data, dataSize);
}

// ---- proxy window ----

TKVProxyWin::TKVProxyWin(TComponent* owner, TKVTWainAcquisition* acquisition)
    : TControl(owner), Acquisition(acquisition) {
  SetVisible(false);
}

// Deleting the proxy is how a non-modal acquisition ends. Both links are cut before Teardown, so
// that late messages find no record and EmptyQueue does not use a window being destroyed. Modal
// records live on their caller's stack and are not freed here.
TKVProxyWin::~TKVProxyWin() {
  TKVTWainAcquisition* a = Acquisition;
  Acquisition = nullptr;
  if (a && !a->modal) {
    a->proxy = nullptr;
    Teardown(a);
  }
}

void TKVProxyWin::Dispatch(TMessage& message) {
  TKVTWainAcquisition* a = Acquisition;
  Log("TKVProxyWin.WndProc. Msg=" + std::to_string(message.Msg) + " grec=" + std::to_string(a ? a->logId : 0) +
      (a ? " state=" + std::to_string(a->state) : std::string(" grec no assigned!")));
  if (a && a->state >= 5 && MessageHook(*a, message)) {
    // The proxy cannot be deleted inside its own message handler, so the deletion waits for the
    // event loop. By then the acquisition may have ended another way, hence the second lookup.
    if (!a->modal && a->state < 5 && a->stop && gOpen.count(a)) {
      // The source is done (close request, failed page): the acquisition ends once this
      // message has been handled.
      QTimer::singleShot(0, [a] {
        if (gOpen.count(a)) delete a->proxy;
      });
    }
    return;
  }
  TControl::Dispatch(message);
}

// ---- entry points ----

bool KVTW_SelectImageSource(std::string& name, TKVTWainShared& shared, QWidget* parent) {
  TKVTWainAcquisition a;
  a.shared = &shared;
  a.logId = ++gLastLogId;
  FillIdentity(a);
  a.activeWindow = QApplication::activeWindow();
  name.clear();
  bool result = false;
  if (OpenWithProxy(a, parent)) {
    TW_IDENTITY id{};
    // The manager shows its own selection dialog. If the user cancels it, the result is false and
    // the name stays empty.
    result = MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id);
    if (result) name.assign(id.ProductName, strnlen(id.ProductName, 34));
    CloseWithProxy(a);
  }
  if (a.activeWindow) a.activeWindow->activateWindow();
  return result;
}

// Needs the manager open but no source, so it goes no further than state 3. The list is empty when
// the manager cannot be opened.
void KVTW_GetSourceList(std::vector<TW_IDENTITY>& list, TKVTWainShared& shared, QWidget* parent) {
  list.clear();
  TKVTWainAcquisition a;
  a.shared = &shared;
  FillIdentity(a);
  if (!OpenWithProxy(a, parent)) return;
  TW_IDENTITY id{};
  for (bool ok = MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); ok;
       ok = MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
    if (id.ProductName[0]) list.push_back(id);
  CloseWithProxy(a);
}

// An empty name means that the manager could not be opened or named no default.
std::string KVTW_GetDefaultSource(TKVTWainShared& shared, QWidget* parent) {
  TKVTWainAcquisition a;
  a.shared = &shared;
  FillIdentity(a);
  std::string name;
  if (!OpenWithProxy(a, parent)) return name;
  TW_IDENTITY id{};
  if (MgrCall(a, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id)) name.assign(id.ProductName, strnlen(id.ProductName, 34));
  CloseWithProxy(a);
  return name;
}

bool KVTW_GetCapabilities(TKVTWainParams& params, TKVTWSourceCaps& caps, bool setFirst, QWidget* parent,
                          TKVTWainShared& shared) {
  TKVTWainAcquisition a;
  Prepare(a, params, shared, true);
  if (params.SkipNegotiation) caps.FileTransfer = true;
  if (!OpenWithProxy(a, parent)) return false;
  if (!OpenSource(a)) {
    CloseWithProxy(a);
    return false;
  }
  // Capabilities are negotiated in state 4, with the source open but not enabled. Setting comes
  // before reading, so that the values read reflect what the source accepted. A true result says
  // that the source was opened, not that each capability was read.
  if (setFirst) kvtw::SetCapabilities(a);
  kvtw::ReadCapabilities(a, caps, setFirst);
  CloseSource(a);
  CloseWithProxy(a);
  return true;
}

// Runs a whole acquisition before returning: manager, source, capabilities, enabling, event loop,
// and then the same steps back. Each closing call sits in the branch of its opening call, so a
// failure undoes just what was done.
bool KVTW_Acquire(TKVBitmap* bitmap, bool multi, const TKVMultiCallBack& multiCallBack, TKVTWainParams& params,
                  TIOParamsVals* ioParams, TProgressRec& progress, TKVTWainShared& shared, QWidget* parent,
                  bool nativePixelFormat) {
  Log("KVTW_Acquire");
  TKVTWainAcquisition a;
  Prepare(a, params, shared, true);
  a.activeWindow = QApplication::activeWindow();
  a.bitmap = bitmap;
  a.multi = multi;
  a.multiCallBack = multiCallBack;
  a.ioParams = ioParams;
  a.progress = &progress;
  a.native = nativePixelFormat;
  if (OpenWithProxy(a, parent)) {
    if (OpenSource(a)) {
      kvtw::SetCapabilities(a);
      if (EnableSource(a, a.proxy->AllocatedHandle())) {
        // DisableTaskWindows leaves the proxy's window out, so it is disabled here for the time of
        // the loop.
        if (QWidget* w = a.proxy->AllocatedHandle()) w->setEnabled(false);
        ModalEventLoop(a);
        if (QWidget* w = a.proxy->AllocatedHandle()) w->setEnabled(true);
      }
      CloseSource(a);
    }
    CloseWithProxy(a);
  }
  // Pages of a multi-page run were already inverted before their callback; a single bitmap is
  // inverted here.
  if (!multi && bitmap && a.acquired && bitmap->GetPixelFormat() == kv1g && a.invert1Bit) _Negative1BitEx(bitmap);
  EnableTaskWindows(a);
  if (a.activeWindow) a.activeWindow->activateWindow();
  Log(a.acquired ? "  KVTW_Acquire : Ok" : "  KVTW_Acquire : FAILED!");
  // After a failed callback the result is false, even if earlier pages were delivered.
  return a.acquired && !a.callBackFailed;
}

void KVTW_FreeResources(TKVTWainShared& shared, QWidget*) {
  if (shared.proxy) DestroyProxyWindow(shared, true);
  if (shared.loaded) {
    shared.loaded = false;
    shared.entry = nullptr;
  }
}

// Starts a non-modal acquisition and returns; pages arrive later, as the proxy window gets
// messages. The proxy here is its own, not the shared one. On null the close callback has already
// run.
TKVTWainAcquisition* KVTWAINAcquireOpen(const TKVCloseCallBack& closeCallBack, const TKVMultiCallBack& multiCallBack,
                                        TKVTWainParams& params, TKVTWainShared& shared, TIOParamsVals* ioParams,
                                        QWidget* parent, bool nativePixelFormat) {
  auto* a = new TKVTWainAcquisition;
  Prepare(*a, params, shared, false);
  a->multi = true;
  a->multiCallBack = multiCallBack;
  a->closeCallBack = closeCallBack;
  a->ioParams = ioParams;
  a->native = nativePixelFormat;
  // Registered before anything can fail, because the ending paths work only on records found here.
  gOpen.insert(a);
  a->proxy = new TKVProxyWin(nullptr, a);
  if (parent) a->proxy->SetParentWindow(parent);
  QWidget* window = a->proxy->AllocatedHandle();
  // Each step runs only if the one before succeeded; the comma sets the capabilities between
  // opening and enabling the source, ignoring their outcome.
  const bool started = window && LoadManager(*a) && OpenManager(*a, window) && OpenSource(*a) &&
                       (kvtw::SetCapabilities(*a), EnableSource(*a, window));
  if (!started) {
    delete a->proxy;  // ends the acquisition: everything undone, the close callback called
    return nullptr;
  }
  Log("KVTWAINAcquireOpen : result=  " + std::to_string(a->logId));
  return a;
}

void KVTWAINAcquireClose(TKVTWainAcquisition*& acquisition) {
  Log("KVTWAINAcquireClose : begin");
  TKVTWainAcquisition* a = acquisition;
  acquisition = nullptr;
  // An acquisition that ended by itself is no longer in the set, so its old pointer is compared
  // but not followed, and closing it again does nothing.
  if (a && gOpen.count(a)) {
    // Deleting now would free the record that the running transfer still uses.
    if (a->transferring) {
      // Asked from inside a page: the caller is gone from then on; the end follows the page.
      a->multiCallBack = nullptr;
      a->closeCallBack = nullptr;
      a->stop = true;
      if (a->progress == nullptr) a->endAfterTransfer = true;
      QTimer::singleShot(0, [a] {
        if (gOpen.count(a)) delete a->proxy;
      });
    } else {
      delete a->proxy;
    }
  }
  Log("KVTWAINAcquireClose : end");
}

// ---- the device layer ----

bool TKVTwainAcquisitionLayer::SelectImageSource(QWidget* window, std::string& name) {
  // The selection gets a shared record of its own, released before returning, so it leaves nothing
  // loaded.
  TKVTWainShared shared;
  const bool chosen = KVTW_SelectImageSource(name, shared, window);
  KVTW_FreeResources(shared, window);
  return chosen;
}

bool TKVTwainAcquisitionLayer::Acquire(TKVTWainParams& params, TProgressRec& progress, QWidget* window,
                                       bool nativePixelFormat, const TKVMultiCallBack& onPage) {
  // No bitmap and no image parameters: each page reaches the caller through onPage.
  return KVTW_Acquire(nullptr, true, onPage, params, nullptr, progress, params.Shared, window, nativePixelFormat);
}

bool TKVTwainAcquisitionLayer::AcquireImage(TKVBitmap* bitmap, TIOParamsVals* params, TKVTWainParams& twainParams,
                                            TProgressRec& progress, QWidget* window, bool nativePixelFormat) {
  return KVTW_Acquire(bitmap, false, nullptr, twainParams, params, progress, twainParams.Shared, window,
                      nativePixelFormat);
}

void* TKVTwainAcquisitionLayer::AcquireOpen(TKVTWainParams& params, QWidget* parent, bool nativePixelFormat,
                                            const TKVMultiCallBack& onPage, const TKVCloseCallBack& onClose) {
  return KVTWAINAcquireOpen(onClose, onPage, params, params.Shared, nullptr, parent, nativePixelFormat);
}

// Only the local copy of the pointer is cleared, so the caller has to forget its handle itself.
void TKVTwainAcquisitionLayer::AcquireClose(void* handle) {
  auto* a = static_cast<TKVTWainAcquisition*>(handle);
  KVTWAINAcquireClose(a);
}

// Drag and drop of shell items: the data object a drag offers (its item-list, file-drop and
// text forms), its format enumerator and drop source, and a folder's drop target.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/item_id_list.h"

class QMimeData;
class QPixmap;
class QWidget;
class TComponent;

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = int32_t(0x80004001);
inline constexpr HRESULT E_FAIL = int32_t(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000E);
inline constexpr HRESULT DV_E_FORMATETC = int32_t(0x80040064);
inline constexpr HRESULT DV_E_TYMED = int32_t(0x80040069);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = int32_t(0x80040003);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = 0x40130;
inline constexpr HRESULT DRAGDROP_S_DROP = 0x40100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x40101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x40102;

inline constexpr uint16_t CF_TEXT = 1;
inline constexpr uint16_t CF_HDROP = 15;
inline constexpr uint32_t DVASPECT_CONTENT = 1;
inline constexpr uint32_t TYMED_HGLOBAL = 1;
inline constexpr uint32_t DATADIR_GET = 1;

inline constexpr uint32_t DROPEFFECT_NONE = 0;
inline constexpr uint32_t DROPEFFECT_COPY = 1;
inline constexpr uint32_t DROPEFFECT_MOVE = 2;
inline constexpr uint32_t DROPEFFECT_LINK = 4;

inline constexpr uint32_t MK_LBUTTON = 1;
inline constexpr uint32_t MK_RBUTTON = 2;
inline constexpr uint32_t MK_SHIFT = 4;
inline constexpr uint32_t MK_CONTROL = 8;
inline constexpr uint32_t MK_MBUTTON = 0x10;
inline constexpr uint32_t MK_ALT = 0x20;

struct TFormatEtc {
  uint16_t cfFormat = 0;
  const void* ptd = nullptr;
  uint32_t dwAspect = DVASPECT_CONTENT;
  int32_t lindex = -1;
  uint32_t tymed = TYMED_HGLOBAL;
};

struct TStgMedium {
  uint32_t tymed = 0;
  std::string hGlobal;  // the block; the caller owns it
};

class TStEnumFormatEtc {
public:
  explicit TStEnumFormatEtc(std::vector<TFormatEtc> table, int32_t position = 0)
      : table_(std::move(table)), Position(position) {}
  HRESULT Next(uint32_t wanted, TFormatEtc* records, uint32_t* fetched);
  HRESULT Skip(uint32_t count);
  HRESULT Reset();
  HRESULT Clone(std::unique_ptr<TStEnumFormatEtc>& out) const;

private:
  std::vector<TFormatEtc> table_;

public:
  int32_t Position;
};

class TStDataObject {
public:
  // The lists are relative to the folder holding them; `parentItemPidl` is the absolute list
  // of one of them.
  TStDataObject(const std::vector<const ITEMIDLIST*>& pidls, const ITEMIDLIST* parentItemPidl);

  HRESULT GetData(const TFormatEtc& format, TStgMedium& medium);
  HRESULT QueryGetData(const TFormatEtc& format) const;
  HRESULT EnumFormatEtc(uint32_t direction, std::unique_ptr<TStEnumFormatEtc>& out) const;
  HRESULT GetCanonicalFormatEtc(const TFormatEtc& in, TFormatEtc& out) const;
  HRESULT GetDataHere() const { return E_NOTIMPL; }
  HRESULT SetData() { return E_NOTIMPL; }
  HRESULT DAdvise() const { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise() const { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise() const { return OLE_E_ADVISENOTSUPPORTED; }

  // The item paths, whole, in order.
  std::vector<std::string> Paths() const;
  // The three forms as a drag carries them: the item list, text/uri-list and text/plain.
  QMimeData* ToMimeData();

  TPidl ParentPidl;
  int32_t Count = 0;
  std::vector<TPidl> Pidls;
  std::vector<TFormatEtc> Formats;

private:
  std::string& IDListBlock();
  std::string& HDropBlock();
  std::string& TextBlock();
  std::unique_ptr<std::string> idList_, hDrop_, text_;
};

class TStDropSource {
public:
  HRESULT QueryContinueDrag(bool escapePressed, uint32_t keyState) const;
  HRESULT GiveFeedback(uint32_t) const { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// The local files of dropped data, read as bytes from its text/uri-list: file URLs with no host or
// "localhost". Any other URL, and one whose name would hold a zero byte, is left out.
std::vector<std::string> DroppedLocalFiles(const QMimeData* data);

// The effect a drop onto a folder takes among the allowed ones: Ctrl copy, Shift move,
// Ctrl+Shift or Alt link, else move on the same device and copy across; none onto one of the
// items or below it, or for a move into their own folder. `trash` targets only delete.
uint32_t ChooseDropEffect(const std::string& folder, bool trash, const std::vector<std::string>& files,
                          uint32_t keyState, uint32_t allowed);
// Carries out a drop with the chosen effect, its questions owned by the owner's window; whether
// it was done. The file operation's request errors are raised.
bool DropFilesOnFolder(const std::string& folder, bool trash, const std::vector<std::string>& files,
                       uint32_t effect, TComponent* owner);
// The device of a path, replaceable for tests.
dev_t DeviceOfPath(const std::string& path);
void SetDeviceOfPathForTests(dev_t (*probe)(const std::string&));

// The key state (MK_*) of mouse buttons and keyboard modifiers, as Qt gives them.
uint32_t KeyStateOf(int buttons, int modifiers);
// Runs a drag of the data with the allowed effects and a picture; the effect taken. The data goes
// to the drag. Tests replace the executor (an empty one restores Qt's).
using TDragExecutor = std::function<uint32_t(QMimeData* data, uint32_t allowed, const QPixmap& image)>;
uint32_t RunDrag(QMimeData* data, uint32_t allowed, const QPixmap& image);
void SetDragExecutorForTests(TDragExecutor executor);

/*
 * Covers both ends of a drag. On the source side a data object offers a set of items as an ID list
 * array, a file drop block and plain text, builds each block on first use, and converts them to
 * Qt's mime data for RunDrag. On the target side DroppedLocalFiles extracts the paths,
 * ChooseDropEffect picks an effect from keys and devices, and DropFilesOnFolder carries it out
 * with links or a file operation. The device probe and the drag executor are process-wide and can
 * be replaced.
 */
#include "shell/drag_drop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDrag>
#include <QWidget>
#include <QMimeData>
#include <QPixmap>
#include <algorithm>

#include "platform/clipboard.h"
#include "shell/file_operation.h"
#include "shell/namespace_paths.h"
#include "shell/shell_clipboard.h"
#include "shell/shell_namespace.h"

namespace {

constexpr uint32_t kHDropHeaderSize = 20;

// Lowest byte first, whatever the machine's byte order: 20 is written as 14 00 00 00 in hex.
void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

dev_t RealDeviceOfPath(const std::string& path) {
  // stat follows links, so a link reports its target's device. A path that cannot be read gives
  // dev_t(-1).
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? info.st_dev : dev_t(-1);
}

dev_t (*gDeviceProbe)(const std::string&) = RealDeviceOfPath;

// The folder is the item or lies below it: on the disk for a folder, by name for anything else.
bool IntoItself(const std::string& folder, const std::string& item) {
  struct stat st;
  // lstat does not follow a link, so a link to a folder is compared by name and not treated as the
  // folder it points to.
  if (lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FolderIsAtOrBelow(folder, st);
  return folder == item || PathIsBelow(folder, item);
}

}  // namespace

// Copies from Position onwards and moves it along. With three entries, Next(2) gives two and S_OK,
// and a second Next(2) gives one and S_FALSE. The caller's array must have room for the wanted
// count; fetched may be null.
HRESULT TStEnumFormatEtc::Next(uint32_t wanted, TFormatEtc* records, uint32_t* fetched) {
  uint32_t copied = 0;
  while (copied < wanted && size_t(Position) < table_.size()) records[copied++] = table_[size_t(Position++)];
  if (fetched) *fetched = copied;
  return copied == wanted ? S_OK : S_FALSE;
}

HRESULT TStEnumFormatEtc::Skip(uint32_t count) {
  const int64_t end = int64_t(table_.size());
  // Added in 64 bits, as a large count would not fit the 32-bit Position.
  if (int64_t(Position) + count >= end) {
    Position = int32_t(end);
    return S_FALSE;
  }
  Position += int32_t(count);
  return S_OK;
}

HRESULT TStEnumFormatEtc::Reset() {
  Position = 0;
  return S_OK;
}

HRESULT TStEnumFormatEtc::Clone(std::unique_ptr<TStEnumFormatEtc>& out) const {
  // The clone is handed the current position, so it goes on from here and not from the start.
  out = std::make_unique<TStEnumFormatEtc>(table_, Position);
  return S_OK;
}

TStDataObject::TStDataObject(const std::vector<const ITEMIDLIST*>& pidls, const ITEMIDLIST* parentItemPidl)
    : ParentPidl(GetParentPidl(parentItemPidl)), Count(int32_t(pidls.size())) {
  // The object keeps clones, so the caller's lists need not outlive the constructor.
  for (const ITEMIDLIST* pidl : pidls) Pidls.emplace_back(ILClone(pidl));
  for (uint16_t format : {uint16_t(PidlFormat), CF_HDROP, CF_TEXT}) {
    TFormatEtc entry;
    entry.cfFormat = format;
    Formats.push_back(entry);
  }
}

// Tells two refusals apart: DV_E_TYMED means the format is offered but in no medium the caller
// accepts, DV_E_FORMATETC that the format or aspect is not offered. One shared medium bit is
// enough for a match.
HRESULT TStDataObject::QueryGetData(const TFormatEtc& format) const {
  if (format.dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
  bool offered = false;
  for (const TFormatEtc& entry : Formats) {
    if (entry.cfFormat != format.cfFormat) continue;
    offered = true;
    if (entry.tymed & format.tymed) return S_OK;
  }
  return offered ? DV_E_TYMED : DV_E_FORMATETC;
}

HRESULT TStDataObject::GetData(const TFormatEtc& format, TStgMedium& medium) {
  // Refused requests leave the medium untouched. Of the formats set up by the constructor, only
  // text is left for the last branch below.
  if (HRESULT result = QueryGetData(format); result != S_OK) return result;
  medium = TStgMedium{};
  medium.tymed = TYMED_HGLOBAL;
  if (format.cfFormat == uint16_t(PidlFormat))
    medium.hGlobal = IDListBlock();
  else if (format.cfFormat == CF_HDROP)
    medium.hGlobal = HDropBlock();
  else
    medium.hGlobal = TextBlock();
  return S_OK;
}

HRESULT TStDataObject::EnumFormatEtc(uint32_t direction, std::unique_ptr<TStEnumFormatEtc>& out) const {
  if (direction != DATADIR_GET) {
    // Clears whatever the caller passed in, so a failed call does not leave an old enumerator
    // behind.
    out.reset();
    return E_NOTIMPL;
  }
  out = std::make_unique<TStEnumFormatEtc>(Formats);
  return S_OK;
}

HRESULT TStDataObject::GetCanonicalFormatEtc(const TFormatEtc& in, TFormatEtc& out) const {
  out = in;
  // The data does not depend on a target device, so the device is dropped and the format reported
  // as equivalent.
  out.ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

std::vector<std::string> TStDataObject::Paths() const {
  std::vector<std::string> paths;
  for (const TPidl& item : Pidls) {
    // The stored items are relative to the parent, so each is joined to it before its path is
    // looked up. Items without a path are left out, and the result can be shorter than Count.
    TPidl full(ILCombine(ParentPidl.get(), item.get()));
    std::string path;
    if (full && SHGetPathFromIDListA(full.get(), path)) paths.push_back(path);
  }
  return paths;
}

std::string& TStDataObject::IDListBlock() {
  // Built on the first request and then kept, so later calls return the same string. The other two
  // blocks work the same way.
  if (!idList_) {
    std::vector<const ITEMIDLIST*> items;
    for (const TPidl& item : Pidls) items.push_back(item.get());
    idList_ = std::make_unique<std::string>(BuildShellIDListArray(ParentPidl.get(), items));
  }
  return *idList_;
}

std::string& TStDataObject::HDropBlock() {
  if (!hDrop_) {
    auto block = std::make_unique<std::string>();
    // The first field is the offset of the names, which start right after the header. For "/a" and
    // "/b" the block has 20 + 3 + 3 + 1 = 27 bytes, the last one being the NUL that ends the list.
    PutU32(*block, kHDropHeaderSize);
    block->append(kHDropHeaderSize - 4, '\0');  // drop point, non-client and wide flags
    for (const std::string& path : Paths()) {
      block->append(path);  // whole, however long
      block->push_back('\0');
    }
    block->push_back('\0');
    hDrop_ = std::move(block);
  }
  return *hDrop_;
}

std::string& TStDataObject::TextBlock() {
  if (!text_) {
    auto block = std::make_unique<std::string>();
    for (const std::string& path : Paths()) *block += path + "\n";
    text_ = std::move(block);
  }
  return *text_;
}

QMimeData* TStDataObject::ToMimeData() {
  // Has no parent: it belongs to the caller until something such as a QDrag takes it over.
  auto* data = new QMimeData;
  const std::string& list = IDListBlock();
  data->setData(QString::fromStdString(ClipboardFormatMimeType(PidlFormat)), QByteArray(list.data(), qsizetype(list.size())));
  // The names' bytes as they are: a name that is not UTF-8 must come back unchanged.
  std::string uris;
  for (const std::string& path : Paths()) uris += FileUri(path) + "\r\n";
  data->setData(QStringLiteral("text/uri-list"), QByteArray(uris.data(), qsizetype(uris.size())));
  data->setText(QString::fromStdString(TextBlock()));
  return data;
}

HRESULT TStDropSource::QueryContinueDrag(bool escapePressed, uint32_t keyState) const {
  // Tested before the button, so Escape cancels even if the button is released at the same moment.
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (!(keyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
  return S_OK;
}

std::vector<std::string> DroppedLocalFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (!data || !data->hasFormat(QStringLiteral("text/uri-list"))) return files;
  const QByteArray bytes = data->data(QStringLiteral("text/uri-list"));
  const std::string_view list(bytes.constData(), size_t(bytes.size()));
  std::vector<std::string> one;
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find('\n', pos);
    if (end == std::string_view::npos) end = list.size();
    // Lines are parsed one at a time, so one that is not a local file is skipped and the others
    // are kept in order. A true result has to come with at least one path in the vector.
    if (ParseLocalUriList(list.substr(pos, end - pos), one)) files.push_back(one.front());
    pos = end + 1;
  }
  return files;
}

dev_t DeviceOfPath(const std::string& path) { return gDeviceProbe(path); }

void SetDeviceOfPathForTests(dev_t (*probe)(const std::string&)) { gDeviceProbe = probe ? probe : RealDeviceOfPath; }

uint32_t ChooseDropEffect(const std::string& folder, bool trash, const std::vector<std::string>& files,
                          uint32_t keyState, uint32_t allowed) {
  if (files.empty()) return DROPEFFECT_NONE;
  // The Trash takes nothing but a move, whatever keys are held; if the source does not allow one,
  // the result is no effect.
  if (trash) return allowed & DROPEFFECT_MOVE;
  for (const std::string& file : files)
    if (IntoItself(folder, file)) return DROPEFFECT_NONE;  // onto itself or below
  const bool ctrl = keyState & MK_CONTROL, shift = keyState & MK_SHIFT, alt = keyState & MK_ALT;
  // Ctrl with Shift, or Alt, asks for a link, so that pair must be tested before either key alone.
  // Without keys the first file decides for the whole drop: the folder's own device means move,
  // another device means copy.
  uint32_t effect;
  if ((ctrl && shift) || alt)
    effect = DROPEFFECT_LINK;
  else if (ctrl)
    effect = DROPEFFECT_COPY;
  else if (shift)
    effect = DROPEFFECT_MOVE;
  else
    effect = DeviceOfPath(files.front()) == DeviceOfPath(folder) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
  // Refused only if all the files are already in the folder; a mixed set still moves. Copies and
  // links into the same folder pass.
  if (effect == DROPEFFECT_MOVE &&
      std::all_of(files.begin(), files.end(), [&](const std::string& f) { return PathDirName(f) == folder; }))
    return DROPEFFECT_NONE;  // already there
  // There is no second choice: a move chosen when the source allows only copying gives 2 & 1 = 0,
  // no effect.
  return allowed & effect;
}

bool DropFilesOnFolder(const std::string& folder, bool trash, const std::vector<std::string>& files,
                       uint32_t effect, TComponent* owner) {
  if (effect == DROPEFFECT_NONE || files.empty()) return false;
  if (effect == DROPEFFECT_LINK) {
    bool all = true;
    for (const std::string& file : files) {
      // A name without a slash is kept whole, because npos + 1 wraps to 0.
      const std::string name = file.substr(file.find_last_of('/') + 1);
      // The root already ends in a slash, so joining it the usual way would give "//name".
      const std::string link = folder == "/" ? "/" + name : folder + "/" + name;
      // The call comes before "&& all", so one failed link does not keep the rest from being made.
      all = symlink(file.c_str(), link.c_str()) == 0 && all;  // never replaces a name
    }
    return all;
  }
  TStFileOperation operation(owner);
  operation.UseMappings = false;  // dropped names are plain names
  for (const std::string& file : files) operation.GetSourceFiles().Add(file);
  if (trash) {
    operation.Operation = fopDelete;
  } else {
    operation.Operation = effect == DROPEFFECT_MOVE ? fopMove : fopCopy;
    // Set only for a move or copy; sending to the Trash has no destination folder.
    operation.SetDestination(folder);
  }
  return operation.Execute();
}

namespace {
uint32_t RunQtDrag(QMimeData* data, uint32_t allowed, const QPixmap& image) {
  auto* drag = new QDrag(QApplication::activeWindow() ? static_cast<QObject*>(QApplication::activeWindow())
                                                      : static_cast<QObject*>(qApp));
  // The drag object owns the mime data from here on.
  drag->setMimeData(data);
  if (!image.isNull()) drag->setPixmap(image);
  // Copy, move and link are 1, 2 and 4 in Qt as in the drop effects, so the bits pass through
  // unchanged. The mask on the result also turns Qt's TargetMoveAction, 0x8002, into a plain move,
  // 2.
  Qt::DropAction action = drag->exec(Qt::DropActions(int(allowed & 7)));
  return uint32_t(action) & 7;
}

TDragExecutor& DragExecutor() {
  // Created on first use and returned by reference, so that the setter below can assign to it.
  static TDragExecutor executor = RunQtDrag;
  return executor;
}
}  // namespace

uint32_t KeyStateOf(int buttons, int modifiers) {
  // The bits are tested independently and add up: the left button with Ctrl held gives MK_LBUTTON
  // | MK_CONTROL.
  uint32_t state = 0;
  if (buttons & Qt::LeftButton) state |= MK_LBUTTON;
  if (buttons & Qt::RightButton) state |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) state |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) state |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) state |= MK_CONTROL;
  if (modifiers & Qt::AltModifier) state |= MK_ALT;
  return state;
}

uint32_t RunDrag(QMimeData* data, uint32_t allowed, const QPixmap& image) { return DragExecutor()(data, allowed, image); }

void SetDragExecutorForTests(TDragExecutor executor) {
  // An empty function brings back the Qt drag, so RunDrag has something to call at any time.
  DragExecutor() = executor ? std::move(executor) : TDragExecutor(RunQtDrag);
}

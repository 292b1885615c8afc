/*
 * Turns inotify records, mount changes and Broadcast calls into TShellChangeEvent objects posted
 * to registered receivers. ReadInotify splits the kernel's bytes into records, HandleRecord
 * translates them into change codes, and Deliver drops echoes before matching the item lists
 * against each registration. The two halves of a move meet in pendingMoves_ by cookie, and a
 * departure left alone is flushed as a deletion. Registrations naming one directory share a
 * counted watch. Nothing here takes a lock, so calls belong on the thread whose event loop runs
 * the timers and notifiers.
 */
#include "shell/change_notify_hub.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/namespace_mounts.h"
#include "shell/namespace_objects.h"
#include "shell/namespace_paths.h"
#include "shell/shell_namespace.h"

namespace {

// IN_MODIFY is left out, so written content is reported once, when the file is closed. IN_ONLYDIR
// makes the watch fail on anything but a directory.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// How long the first half of a move waits for its second.
constexpr int kMoveSettleMs = 50;
constexpr int kSliceMs = 20;
constexpr int kYieldMs = 1;
// How long a broadcast can still match the kernel's report of the same change.
constexpr auto kEchoWindow = std::chrono::seconds(1);

// The path a list names; for a list whose last item no longer exists, its parent's path
// plus the last id's name. Empty when neither resolves.
std::string PathOfList(const ITEMIDLIST* pidl) {
  if (!pidl) return "";
  std::string path;
  if (SHGetPathFromIDListA(pidl, path)) return path;
  if (ILIsEmpty(pidl)) return "";
  // For a deleted /a/b.txt the full list may not resolve, but its parent gives /a, and the last
  // id's name completes the path.
  TPidl parent = GetParentPidl(pidl);
  if (!SHGetPathFromIDListA(parent.get(), path)) return "";
  return PathJoin(path, ILIdName(ILFindLastID(pidl)));
}

bool IsUnder(const std::string& dir, const std::string& path, bool recursive) {
  if (path == dir) return true;
  // For /a without recursion, /a/b is covered and /a/b/c is not.
  return PathIsBelow(path, dir) && (recursive || PathDirName(path) == dir);
}

TPidl ListOfPath(const std::string& path) { return ShellNamespace()->ParsePath(path); }

}  // namespace

namespace {

// The list of an item a record names. Records are read after the fact: an item already gone
// again is named by its folder's list and its name, so that the change is not lost.
TPidl ListOfItem(const std::string& path, bool isDir) {
  if (TPidl list = ListOfPath(path)) return list;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return nullptr;
  return VanishedItemList(PathDirName(path), path.substr(slash + 1), isDir);
}

}  // namespace

// The caller supplies the kind, since the file system can no longer be asked about the item. Null
// when the folder itself does not resolve.
TPidl VanishedItemList(const std::string& dir, const std::string& name, bool isDir) {
  TPidl parent = ListOfPath(dir);
  TPidl id = ILMakeId(isDir ? ilkDirectory : ilkFile, 0, name);
  if (!parent || !id) return nullptr;
  return ILAppend(parent.get(), id.get());
}

// The lists are cloned because the event is handled later, when the sender's own lists may be
// gone.
TShellChangeEvent::TShellChangeEvent(uint32_t message, uint32_t code, const ITEMIDLIST* pidl1,
                                     const ITEMIDLIST* pidl2)
    : QEvent(EventType()),
      Message(message),
      Code(code),
      Pidl1(pidl1 ? ILClone(pidl1) : nullptr),
      Pidl2(pidl2 ? ILClone(pidl2) : nullptr) {}

QEvent::Type TShellChangeEvent::EventType() {
  // Registered once on first use, so that all these events share one type number.
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

TChangeNotifyHub& TChangeNotifyHub::Instance() {
  static TChangeNotifyHub* hub = new TChangeNotifyHub;  // lives as long as the process
  return *hub;
}

TChangeNotifyHub::TChangeNotifyHub() {
  // Non-blocking, because the timer may call ReadInotify when nothing is waiting. If this fails,
  // registrations still receive broadcasts.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) {
    inotifyNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(inotifyNotifier_.get(), &QSocketNotifier::activated, this, [this] { ReadInotify(); });
  }
  readTimer_.setSingleShot(true);
  readTimer_.setInterval(kYieldMs);
  connect(&readTimer_, &QTimer::timeout, this, [this] { ReadInotify(); });
  moveTimer_.setSingleShot(true);
  moveTimer_.setInterval(kMoveSettleMs);
  connect(&moveTimer_, &QTimer::timeout, this, [this] { FlushMoves(); });
}

TChangeNotifyHub::~TChangeNotifyHub() {
  // The notifiers go first, as they must not observe a descriptor that is already closed.
  inotifyNotifier_.reset();
  mountNotifier_.reset();
  if (fd_ >= 0) close(fd_);
  if (mountFd_ >= 0) close(mountFd_);
}

uint32_t TChangeNotifyHub::Register(QObject* receiver, uint32_t mask, uint32_t message, const ITEMIDLIST* pidl,
                                    bool recursive) {
  TRegistration reg;
  reg.Receiver = receiver;
  reg.Mask = mask;
  reg.Message = message;
  // A null list becomes the empty list, which Covers matches against everything when recursive.
  reg.Pidl = pidl ? TPidl(ILClone(pidl)) : ILEmpty();
  reg.Recursive = recursive;
  SHGetPathFromIDListA(reg.Pidl.get(), reg.Dir);
  // Deregister tests the same condition, so each Watch is balanced by one Release.
  if (!ILIsEmpty(reg.Pidl.get()) && !reg.Dir.empty()) Watch(reg.Dir);
  // The first registration takes the baseline, so volumes mounted earlier are not announced as
  // new.
  if (!volumesKnown_) {
    volumes_ = VolumeLists();
    volumesKnown_ = true;
    StartMountWatch();
  }
  uint32_t id = nextId_++;
  registrations_.emplace(id, std::move(reg));
  return id;
}

bool TChangeNotifyHub::Deregister(uint32_t id) {
  auto it = registrations_.find(id);
  if (it == registrations_.end()) return false;
  if (!ILIsEmpty(it->second.Pidl.get()) && !it->second.Dir.empty()) Release(it->second.Dir);
  registrations_.erase(it);
  return true;
}

void TChangeNotifyHub::Watch(const std::string& dir) {
  auto it = watches_.find(dir);
  if (it != watches_.end()) {
    ++it->second.Count;
    return;
  }
  TWatch watch;
  watch.Count = 1;
  const auto& trashes = ShellNamespace()->TrashBases();
  // True when dir is a trash base or lies below one; it then gets a count but no inotify watch.
  bool inTrash = std::any_of(trashes.begin(), trashes.end(), [&](const std::string& t) { return IsUnder(t, dir, true); });
  if (fd_ >= 0 && !inTrash) {
    watch.Wd = inotify_add_watch(fd_, dir.c_str(), kWatchMask);  // ENOSPC: stays unwatched
    if (watch.Wd >= 0) {
      // Two paths reaching one directory share a descriptor; the later path is reported.
      dirOfWd_[watch.Wd] = dir;
    }
  }
  // Entered even when no watch could be made, so that Release finds its count.
  watches_.emplace(dir, watch);
}

void TChangeNotifyHub::Release(const std::string& dir) {
  auto it = watches_.find(dir);
  if (it == watches_.end()) return;
  if (--it->second.Count > 0) return;
  int wd = it->second.Wd;
  watches_.erase(it);
  if (wd < 0) return;
  // inotify gives one descriptor per directory however it is reached, so removing it would also
  // silence the other path.
  bool shared = std::any_of(watches_.begin(), watches_.end(), [wd](const auto& w) { return w.second.Wd == wd; });
  if (shared) return;
  inotify_rm_watch(fd_, wd);
  // The kernel still queues IN_IGNORED for the removed watch; with this entry gone ReadInotify
  // skips it.
  dirOfWd_.erase(wd);
}

int TChangeNotifyHub::WatchCount(const std::string& dir) const {
  auto it = watches_.find(dir);
  return it == watches_.end() ? 0 : it->second.Count;
}

// The flag makes IsEcho remember the change, so that the matching inotify report is dropped.
void TChangeNotifyHub::Broadcast(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2) {
  Deliver(code, pidl1, pidl2, true);
}

void TChangeNotifyHub::ReadInotify() {
  if (fd_ < 0) return;
  // Leftovers of the last slice are finished before more is read, which keeps the records in
  // order.
  if (unread_.empty()) {
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) unread_.assign(buffer, size_t(got));
  }
  // A burst is taken a slice at a time so that the GUI thread keeps going.
  QElapsedTimer slice;
  slice.start();
  size_t at = 0;
  int handled = 0;
  while (at + sizeof(inotify_event) <= unread_.size() && handled < kSliceRecords && slice.elapsed() < kSliceMs) {
    ++handled;
    inotify_event header;
    // Copied out because the bytes in unread_ need not be aligned for the struct.
    memcpy(&header, unread_.data() + at, sizeof header);
    // The name field is padded with zeros and len counts them: "a.txt" can occupy 16 bytes after
    // the 16-byte header, so the next record starts 32 bytes on, while strnlen cuts the padding.
    const size_t next = at + sizeof(inotify_event) + header.len;
    if (next > unread_.size()) break;
    const char* nameField = unread_.data() + at + sizeof(inotify_event);
    std::string name = header.len ? std::string(nameField, strnlen(nameField, header.len)) : "";
    // Advanced before the branches below, so skipped records are consumed too.
    at = next;
    // An overflow record belongs to no watch, so it must be handled before the descriptor lookup
    // would discard it.
    if (header.mask & IN_Q_OVERFLOW) {
      HandleRecord("", header.mask, 0, "");
      continue;
    }
    auto dir = dirOfWd_.find(header.wd);
    if (dir == dirOfWd_.end()) continue;
    // The kernel has dropped this watch. The entries keep their counts, but -1 stops Release from
    // removing a descriptor that is no longer theirs.
    if (header.mask & IN_IGNORED) {
      for (auto& w : watches_)
        if (w.second.Wd == header.wd) w.second.Wd = -1;
      dirOfWd_.erase(dir);
      continue;
    }
    const std::string path = dir->second;
    HandleRecord(path, header.mask, header.cookie, name);
  }
  largestSlice_ = std::max(largestSlice_, handled);
  unread_.erase(0, at);
  // The rest waits for a timer turn, so that the loop's other timers and events come first.
  if (inotifyNotifier_) inotifyNotifier_->setEnabled(unread_.empty());
  if (!unread_.empty()) {
    ++yieldedSlices_;
    readTimer_.start();
  }
  // Restarts the wait after each slice, so a move whose halves fall into different slices can
  // still be paired.
  if (!pendingMoves_.empty()) moveTimer_.start();
}

void TChangeNotifyHub::InjectInotify(const std::string& dir, uint32_t mask, uint32_t cookie, const std::string& name) {
  HandleRecord(dir, mask, cookie, name);
  if (!pendingMoves_.empty()) moveTimer_.start();
}

void TChangeNotifyHub::FlushMoves() {
  moveTimer_.stop();
  std::vector<TPendingMove> moves;
  // Taken out first, so the loop works on its own list and the shared one is already empty.
  moves.swap(pendingMoves_);
  for (const TPendingMove& move : moves) {
    TPidl gone = VanishedItemList(move.Dir, move.Name, move.IsDir);
    // An item moved to an unwatched place looks like a deletion from here.
    if (gone) Deliver(move.IsDir ? SHCNE_RMDIR : SHCNE_DELETE, gone.get(), nullptr, false);
  }
}

void TChangeNotifyHub::HandleRecord(const std::string& dir, uint32_t mask, uint32_t cookie, const std::string& name) {
  if (mask & IN_Q_OVERFLOW) {
    // Records were lost, so each directory with a live watch is announced as changed as a whole.
    for (const auto& [path, watch] : watches_) {
      if (watch.Wd < 0) continue;
      TPidl list = ListOfPath(path);
      if (list) Deliver(SHCNE_UPDATEDIR, list.get(), nullptr, false);
    }
    return;
  }
  bool isDir = mask & IN_ISDIR;
  // A record without a name concerns the watched directory itself.
  std::string path = name.empty() ? dir : PathJoin(dir, name);
  auto deliverPath = [&](uint32_t code) {
    TPidl list = ListOfItem(path, isDir);
    if (list) Deliver(code, list.get(), nullptr, false);
  };
  if (mask & IN_CREATE) deliverPath(isDir ? SHCNE_MKDIR : SHCNE_CREATE);
  if (mask & IN_DELETE) {
    // Built without looking the path up, since a new item of the same name may already be there.
    TPidl gone = VanishedItemList(dir, name, isDir);
    if (gone) Deliver(isDir ? SHCNE_RMDIR : SHCNE_DELETE, gone.get(), nullptr, false);
  }
  // Moving /a/x to /a/y parks x under its cookie here; the IN_MOVED_TO for y with the same cookie
  // then delivers one rename.
  if (mask & IN_MOVED_FROM) pendingMoves_.push_back({cookie, dir, name, isDir});
  if (mask & IN_MOVED_TO) {
    auto from = std::find_if(pendingMoves_.begin(), pendingMoves_.end(),
                             [cookie](const TPendingMove& m) { return m.Cookie == cookie; });
    // No parked half: the item came from an unwatched place, so it counts as created.
    if (from == pendingMoves_.end()) {
      deliverPath(isDir ? SHCNE_MKDIR : SHCNE_CREATE);
    } else {
      // Made before the erase, which invalidates from.
      TPidl oldList = VanishedItemList(from->Dir, from->Name, from->IsDir);
      pendingMoves_.erase(from);
      TPidl newList = ListOfItem(path, isDir);
      if (oldList && newList)
        Deliver(isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, oldList.get(), newList.get(), false);
    }
  }
  if (mask & IN_ATTRIB) deliverPath(SHCNE_ATTRIBUTES);
  if (mask & IN_CLOSE_WRITE) deliverPath(SHCNE_UPDATEITEM);
  if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && name.empty()) {
    // Only when no watched parent reports it itself.
    if (WatchCount(PathDirName(dir)) == 0) {
      // For /a/b the parent is /a and the name b. A watch on /a would bring its own record for b,
      // and this one would repeat it.
      std::string parent = PathDirName(dir);
      TPidl gone = VanishedItemList(parent, dir.substr(dir.find_last_of('/') + 1), true);
      if (gone) Deliver(SHCNE_RMDIR, gone.get(), nullptr, false);
    }
  }
}

bool TChangeNotifyHub::IsEcho(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2, bool fromBroadcast) {
  // Broadcasts are made right after the change, before the kernel's report of it is read:
  // only they are remembered, and the report that matches one is its echo.
  auto now = std::chrono::steady_clock::now();
  // Expired entries go first, so an old broadcast cannot swallow a later, separate change.
  std::erase_if(recent_, [now](const TRecent& r) { return now - r.At > kEchoWindow; });
  if (!fromBroadcast && recent_.empty()) return false;
  std::string list1 = pidl1 ? ILBytes(pidl1) : "", list2 = pidl2 ? ILBytes(pidl2) : "";
  if (fromBroadcast) {
    // Broadcasts are remembered but never suppressed themselves.
    recent_.push_back({code, std::move(list1), std::move(list2), true, now});
    return false;
  }
  auto match = std::find_if(recent_.begin(), recent_.end(), [&](const TRecent& r) {
    return r.Code == code && r.List1 == list1 && r.List2 == list2;
  });
  if (match == recent_.end()) return false;
  // One broadcast absorbs one report; a second identical report is delivered.
  recent_.erase(match);
  return true;
}

bool TChangeNotifyHub::Covers(const TRegistration& reg, const ITEMIDLIST* pidl) const {
  // Without recursion the empty list covers only lists of at most one id.
  if (ILIsEmpty(reg.Pidl.get())) {
    if (reg.Recursive) return true;
    return pidl && ILCount(pidl) <= 1;
  }
  if (!pidl) return false;
  // Paths are compared first, so different lists leading to the same place still match.
  if (!reg.Dir.empty()) {
    std::string path = PathOfList(pidl);
    if (!path.empty()) return IsUnder(reg.Dir, path, reg.Recursive);
  }
  // No paths (Computer, Trash): the list's ids below the watched one.
  std::string watched = ILBytes(reg.Pidl.get()), item = ILBytes(pidl);
  // Cuts the two-byte terminator, leaving a prefix that the lists of items below also start with.
  watched.resize(watched.size() - 2);
  if (item.compare(0, watched.size(), watched) != 0) return false;
  // Watching a list of 1 id, an item of 2 ids gives 1 and is covered; one of 3 ids gives 2 and
  // needs recursion.
  int extra = ILCount(pidl) - ILCount(reg.Pidl.get());
  return extra >= 0 && (reg.Recursive || extra <= 1);
}

void TChangeNotifyHub::Deliver(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2,
                               bool fromBroadcast) {
  if (IsEcho(code, pidl1, pidl2, fromBroadcast)) return;
  for (const auto& [id, reg] : registrations_) {
    if (!reg.Receiver || !(reg.Mask & code)) continue;
    // Association and image changes concern no single folder. For a rename either side is enough,
    // so a move from /a to /b reaches the watchers of both.
    bool covered = code == SHCNE_ASSOCCHANGED || code == SHCNE_UPDATEIMAGE || Covers(reg, pidl1) || Covers(reg, pidl2);
    if (!covered) continue;
    // Posted, not sent: receivers run after this loop, so they may register or deregister without
    // disturbing it.
    QCoreApplication::postEvent(reg.Receiver, new TShellChangeEvent(reg.Message, code, pidl1, pidl2));
  }
}

std::map<std::string, std::string> TChangeNotifyHub::VolumeLists() {
  std::map<std::string, std::string> lists;
  for (const TVolume& volume : ShellNamespace()->Mounts().Volumes()) {
    if (volume.IsRoot()) continue;
    // The list is saved as bytes while the volume is mounted, because CheckMounts needs it after
    // the volume has gone.
    TPidl list = ListOfPath(volume.Mount.Target);
    lists[volume.Mount.Target] = list ? ILBytes(list.get()) : "";
  }
  return lists;
}

void TChangeNotifyHub::StartMountWatch() {
  mountFd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mountFd_ < 0) return;
  // The kernel signals a changed mount table as an exceptional condition, not as readable data.
  mountNotifier_ = std::make_unique<QSocketNotifier>(mountFd_, QSocketNotifier::Exception);
  connect(mountNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buffer[4096];
    lseek(mountFd_, 0, SEEK_SET);
    while (read(mountFd_, buffer, sizeof buffer) > 0) {
    }
    CheckMounts();
  });
}

// Volumes are compared by mount target: going from /media/a to /media/b delivers a removal for a,
// then an addition for b.
void TChangeNotifyHub::CheckMounts() {
  std::map<std::string, std::string> now = VolumeLists();
  for (const auto& [target, bytes] : volumes_) {
    if (now.count(target) || bytes.empty()) continue;
    TPidl gone = ILFromBytes(bytes.data(), bytes.size());
    if (gone) Deliver(SHCNE_DRIVEREMOVED, gone.get(), nullptr, false);
  }
  for (const auto& [target, bytes] : now) {
    if (volumes_.count(target) || bytes.empty()) continue;
    TPidl list = ILFromBytes(bytes.data(), bytes.size());
    if (list) Deliver(SHCNE_DRIVEADD, list.get(), nullptr, false);
  }
  // Replaced only after both loops, which need the old set.
  volumes_ = std::move(now);
}

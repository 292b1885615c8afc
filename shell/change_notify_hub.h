// The process's change hub: registrations for namespace changes, fed by inotify, by the mount
// table and by in-process broadcasts, delivered as posted events to each registration's receiver.
// GUI thread only.
#pragma once
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/item_id_list.h"

class QSocketNotifier;

// Change codes.
enum : uint32_t {
  SHCNE_RENAMEITEM = 0x1,
  SHCNE_CREATE = 0x2,
  SHCNE_DELETE = 0x4,
  SHCNE_MKDIR = 0x8,
  SHCNE_RMDIR = 0x10,
  SHCNE_MEDIAINSERTED = 0x20,
  SHCNE_MEDIAREMOVED = 0x40,
  SHCNE_DRIVEREMOVED = 0x80,
  SHCNE_DRIVEADD = 0x100,
  SHCNE_NETSHARE = 0x200,
  SHCNE_NETUNSHARE = 0x400,
  SHCNE_ATTRIBUTES = 0x800,
  SHCNE_UPDATEDIR = 0x1000,
  SHCNE_UPDATEITEM = 0x2000,
  SHCNE_SERVERDISCONNECT = 0x4000,
  SHCNE_UPDATEIMAGE = 0x8000,
  SHCNE_DRIVEADDGUI = 0x10000,
  SHCNE_RENAMEFOLDER = 0x20000,
  SHCNE_FREESPACE = 0x40000,
  SHCNE_ASSOCCHANGED = 0x8000000,
};

// One change posted to a receiver; owns copies of both lists.
class TShellChangeEvent : public QEvent {
public:
  TShellChangeEvent(uint32_t message, uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2);
  static QEvent::Type EventType();
  uint32_t Message;
  uint32_t Code;
  TPidl Pidl1;
  TPidl Pidl2;
};

class TChangeNotifyHub : public QObject {
public:
  static TChangeNotifyHub& Instance();
  ~TChangeNotifyHub() override;

  // A registration watches (and covers) its folder; recursive also covers every watched folder
  // below it. A null list is the desktop. Returns the registration id (never 0).
  uint32_t Register(QObject* receiver, uint32_t mask, uint32_t message, const ITEMIDLIST* pidl, bool recursive);
  bool Deregister(uint32_t id);
  size_t RegistrationCount() const { return registrations_.size(); }

  // Directory watches, counted per directory. A folder that cannot be watched (no room, no
  // such folder, the Trash) stays unwatched.
  void Watch(const std::string& dir);
  void Release(const std::string& dir);
  int WatchCount(const std::string& dir) const;

  // An in-process change; its inotify echo within a second is not delivered again.
  void Broadcast(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2);

  // ---- seams ----
  // One inotify record for a watched directory, as the kernel would give it.
  void InjectInotify(const std::string& dir, uint32_t mask, uint32_t cookie, const std::string& name);
  // Reads what inotify has now.
  void ReadInotify();
  // Read slices that left records for a later timer turn.
  int64_t YieldedSlices() const { return yieldedSlices_; }
  // The most records one slice handled; a slice takes at most kSliceRecords.
  int LargestSlice() const { return largestSlice_; }
  static constexpr int kSliceRecords = 256;
  // Bytes of records read from inotify and not yet handled.
  size_t UnreadBytes() const { return unread_.size(); }
  // Compares the mount table's volumes with the last seen ones.
  void CheckMounts();
  // Ends a batch of records: unpaired moves are settled once the move timer runs out.
  void FlushMoves();

private:
  TChangeNotifyHub();
  struct TRegistration {
    QPointer<QObject> Receiver;
    uint32_t Mask = 0;
    uint32_t Message = 0;
    TPidl Pidl;
    std::string Dir;  // the watched directory, empty when it has no path
    bool Recursive = false;
  };
  struct TWatch {
    int Wd = -1;
    int Count = 0;
  };
  struct TPendingMove {
    uint32_t Cookie;
    std::string Dir;
    std::string Name;
    bool IsDir;
  };
  struct TRecent {
    uint32_t Code;
    std::string List1, List2;
    bool FromBroadcast;
    std::chrono::steady_clock::time_point At;
  };

  void HandleRecord(const std::string& dir, uint32_t mask, uint32_t cookie, const std::string& name);
  void Deliver(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2, bool fromBroadcast);
  bool IsEcho(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2, bool fromBroadcast);
  bool Covers(const TRegistration& reg, const ITEMIDLIST* pidl) const;
  void StartMountWatch();
  // Mount point → its list as last seen, kept to name it once it is gone.
  std::map<std::string, std::string> VolumeLists();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> inotifyNotifier_;
  int mountFd_ = -1;
  std::unique_ptr<QSocketNotifier> mountNotifier_;
  std::map<uint32_t, TRegistration> registrations_;
  uint32_t nextId_ = 1;
  std::map<std::string, TWatch> watches_;
  std::map<int, std::string> dirOfWd_;
  std::vector<TPendingMove> pendingMoves_;
  std::string unread_;  // inotify records read but not yet handled
  QTimer readTimer_;
  int64_t yieldedSlices_ = 0;
  int largestSlice_ = 0;
  QTimer moveTimer_;
  std::vector<TRecent> recent_;
  std::map<std::string, std::string> volumes_;
  bool volumesKnown_ = false;
};

// The folder's list plus a last id for a name that no longer exists.
TPidl VanishedItemList(const std::string& dir, const std::string& name, bool isDir);

/*
 * Receives shell change notifications from the hub and turns each one into typed events plus a
 * closing summary event. A hidden window object takes the hub's events and passes them to Arrive,
 * which raises attribute changes at once and queues the rest; Drain then dispatches the queue one
 * item per turn of the event loop. Arrivals over the limit are folded into a list of affected
 * folders, reported as updated once the queue is empty. The setters change what is watched and
 * register again when the component is active, because the hub sees the event mask and folder only
 * at registration.
 */
#include "shell/shell_notification.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>

#include "shell/change_notify_hub.h"
#include "shell/shell_controller.h"
#include "shell/shell_file_info.h"
#include "shell/shell_item.h"
#include "shell/namespace_objects.h"
#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

namespace {

// Passed to the hub at registration and compared in TWindow::event; the two uses must agree, or
// arrivals are swallowed.
constexpr uint32_t kArrivalMessage = 1025;  // WM_USER + 1

// Pairs a kind with its shell event bit. The table is read both ways: kinds to bits for the
// registration mask, bits to kinds in Dispatch, so a kind without a row is neither asked for nor
// raised.
struct TKindRow {
  TStNotifyEvents Kind;
  uint32_t Bit;
};

// The order in which a notification's kinds are examined.
constexpr TKindRow kKindRows[] = {
    {neAssociationChange, SHCNE_ASSOCCHANGED}, {neFileChange, SHCNE_UPDATEITEM},
    {neFileCreate, SHCNE_CREATE},             {neFileDelete, SHCNE_DELETE},
    {neFileRename, SHCNE_RENAMEITEM},         {neDriveAdd, SHCNE_DRIVEADD},
    {neDriveRemove, SHCNE_DRIVEREMOVED},      {neShellDriveAdd, SHCNE_DRIVEADDGUI},
    {neMediaInsert, SHCNE_MEDIAINSERTED},     {neMediaRemove, SHCNE_MEDIAREMOVED},
    {neFolderCreate, SHCNE_MKDIR},            {neFolderDelete, SHCNE_RMDIR},
    {neFolderRename, SHCNE_RENAMEFOLDER},     {neFolderUpdate, SHCNE_UPDATEDIR},
    {neNetShare, SHCNE_NETSHARE},             {neNetUnShare, SHCNE_NETUNSHARE},
    {neServerDisconnect, SHCNE_SERVERDISCONNECT}, {neImageListChange, SHCNE_UPDATEIMAGE},
    {neDriveSpaceChange, SHCNE_FREESPACE},    {neAttributesChange, SHCNE_ATTRIBUTES},
};

// A missing list gives a null item, so handlers of queued notifications must accept null.
std::unique_ptr<TStShellItem> ItemOf(const TPidl& pidl) {
  if (!pidl) return nullptr;
  return std::make_unique<TStShellItem>(pidl.get(), nullptr);
}

// A medium came or went: the item's name and icon are read afresh.
void RefreshMediaItem(TStShellItem* item) {
  if (!item) return;
  // An item without a parent folder has no folder cache to drop.
  if (item->ParentFolder) {
    uint32_t validate = 0x1000000;  // SFGAO_VALIDATE: drop what the folder has cached
    // With a count of zero and no items, the validate flag applies to the folder's whole cache;
    // without this step the lookup below could return the old medium's name.
    item->ParentFolder->GetAttributesOf(0, nullptr, validate);
  }
  TSHFileInfo info;
  // When the lookup fails, the item keeps the name and icon it was built with.
  if (!SHGetFileInfoA(item->AbsolutePidl.get(), 0, info, SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX)) return;
  item->DisplayName = info.szDisplayName;
  item->IconIndex = info.iIcon;
}

// The 32-bit value after the list's 2-byte size field.
uint32_t DriveMask(const TPidl& pidl) {
  // Six bytes are the 2-byte size plus the 4-byte value; a shorter list yields 0 rather than a
  // read past its end.
  if (!pidl || ILGetSize(pidl.get()) < 6) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pidl.get());
  // Assembled low byte first: bytes 05 00 00 00 after the size field give 5.
  return uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 | uint32_t(bytes[5]) << 24;
}

}  // namespace

// Sets bits 0 to 19, one for each of the 20 enumerators of TStNotifyEvents; adding a kind means
// raising the 20.
TStNotifyEventsSet AllNotifyEvents() { return TStNotifyEventsSet::FromBits((1u << 20) - 1); }

// The lists are cloned because the hub's event, which holds the originals, is gone by the time the
// queue is drained.
TStNotificationItem::TStNotificationItem(const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2, uint32_t event)
    : Pidl1(pidl1 ? ILClone(pidl1) : nullptr), Pidl2(pidl2 ? ILClone(pidl2) : nullptr), Event(event) {}

// The hidden receiver of the hub's events and of the drain message.
class TStCustomShellNotification::TWindow : public QObject {
public:
  explicit TWindow(TStCustomShellNotification* owner) : owner_(owner) {}
  static QEvent::Type DrainType() {
    // Registered once, on first use, and shared by every instance.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
  }
  bool event(QEvent* event) override {
    if (event->type() == TShellChangeEvent::EventType()) {
      auto* change = static_cast<TShellChangeEvent*>(event);
      // A change event carrying another message number is consumed without effect.
      if (change->Message == kArrivalMessage) owner_->Arrive(change->Code, change->Pidl1.get(), change->Pidl2.get());
      return true;
    }
    if (event->type() == DrainType()) {
      owner_->Drain();
      return true;
    }
    return QObject::event(event);
  }

private:
  TStCustomShellNotification* owner_;
};

// All kinds are wanted by default, but nothing is registered until the component becomes active.
TStCustomShellNotification::TStCustomShellNotification(void* owner)
    : TCbComponent(owner), window_(std::make_unique<TWindow>(this)), notifyEvents_(AllNotifyEvents()) {
  // The queue stores untyped pointers, so it must be told how to delete its items.
  queue_.SetDisposeData([](void* data) { delete static_cast<TStNotificationItem*>(data); });
  ShellVersion = CbShellVersion();
}

// Unregistering comes first, so the hub is not left with a registration for a destroyed receiver.
TStCustomShellNotification::~TStCustomShellNotification() {
  if (registered_) ShellNotifyUnRegister();
  window_.reset();  // drops the events still posted to it
  queue_.Clear();
}

// Ends the loading phase begun by BeginLoading. An activation requested meanwhile was only
// recorded in active_, and is carried out here.
void TStCustomShellNotification::Loaded() {
  loading_ = false;
  if (active_ && !registered_) ShellNotifyRegister();
}

// While loading, the register call returns at once, leaving active_ set for Loaded to act on.
void TStCustomShellNotification::SetActive(bool value) {
  active_ = value;
  if (value && !registered_) ShellNotifyRegister();
  if (!value && registered_) ShellNotifyUnRegister();
}

void TStCustomShellNotification::SetNotifyEvents(TStNotifyEventsSet value) {
  notifyEvents_ = value;
  RegisterAgain();
}

void TStCustomShellNotification::SetWatchSubFolders(bool value) {
  watchSubFolders_ = value;
  RegisterAgain();
}

// Only the pointer changes: ownWatchPidl_ keeps its list, so watchPidl_ may point either at that
// or at a caller's list.
void TStCustomShellNotification::SetWatchPidl(const ITEMIDLIST* pidl) {
  watchPidl_ = pidl;
  RegisterAgain();
}

void TStCustomShellNotification::SetWatchFolder(const std::string& value) {
  std::string folder = value;
  // "C:" becomes "C:\", since a bare drive letter means the current directory on that drive, not
  // its root.
  if (folder.size() == 2 && folder.find(':') != std::string::npos) folder += "\\";
  watchFolder_ = folder;
  // An empty path clears the name only and keeps the present watch list. SetSpecialWatchFolder
  // relies on this when it calls here.
  if (folder.empty()) return;
  // A path and a special folder exclude each other. The call with sfNone returns before it would
  // call back here, which ends the mutual recursion.
  SetSpecialWatchFolder(sfNone);
  TPidl list = ShellNamespace()->ParsePath(folder);
  if (!list) RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
  // The move frees the previous list, so watchPidl_ must be repointed before anything registers
  // again.
  ownWatchPidl_ = std::move(list);
  watchPidl_ = ownWatchPidl_.get();
  RegisterAgain();
}

void TStCustomShellNotification::SetSpecialWatchFolder(TStSpecialRootFolder value) {
  CheckSpecialFolderVersion(value, ShellVersion);
  if (value == specialWatchFolder_) return;
  specialWatchFolder_ = value;
  // Clearing the special folder leaves the watch list alone; the caller supplies the next one.
  if (value == sfNone) return;
  SetWatchFolder("");
  ownWatchPidl_.reset();
  // Stays null for sfDesktop and when the location lookup fails; registration then goes ahead with
  // a null list.
  watchPidl_ = nullptr;
  if (value != sfDesktop && SHGetSpecialFolderLocation(nullptr, ShellFolders[value], ownWatchPidl_))
    watchPidl_ = ownWatchPidl_.get();
  RegisterAgain();
}

void TStCustomShellNotification::ShellNotifyRegister() {
  if (loading_) return;
  // Replaces any earlier registration, so at most one is held per component.
  ShellNotifyUnRegister();
  uint32_t mask = 0;
  for (const TKindRow& row : kKindRows)
    if (notifyEvents_.Contains(row.Kind)) mask |= row.Bit;
  TSHChangeNotifyEntry entry{watchPidl_, watchSubFolders_};
  registrationId_ = SHChangeNotifyRegister(window_.get(), 3, int32_t(mask), kArrivalMessage, 1, &entry);
  // An id of 0 means the hub refused; active_ may then be true while registered_ is false, and a
  // later SetActive(true) tries again.
  registered_ = registrationId_ != 0;
}

void TStCustomShellNotification::ShellNotifyUnRegister() {
  // An id of 0 marks no registration, so a repeated call does nothing.
  if (registrationId_ == 0) return;
  SHChangeNotifyDeregister(registrationId_);
  registrationId_ = 0;
  registered_ = false;
}

// The list is turned into its parsing name, and that name is parsed from the desktop into a fresh
// list. The old item is destroyed first, so pidl must not belong to it.
void TStCustomShellNotification::ItemFromPidl(const ITEMIDLIST* pidl, std::unique_ptr<TStShellItem>& item) {
  item.reset();
  if (!pidl) return;
  TStCustomShellController* controller = OwnerController ? OwnerController() : nullptr;
  TPidl fresh;
  std::string name;
  ShellFolderPtr parent = BindToParent(pidl);
  if (parent && parent->GetDisplayNameOf(ILFindLastID(pidl), SHGDN_FORPARSING, name)) {
    // The controller's desktop folder is preferred when there is one; otherwise the shell's is
    // fetched.
    ShellFolderPtr desktop = controller && controller->DesktopFolder ? controller->DesktopFolder : SHGetDesktopFolder();
    fresh = PathToPidl(name, desktop.get());
  }
  item = std::make_unique<TStShellItem>(fresh ? fresh.get() : pidl, controller);
}

void TStCustomShellNotification::Arrive(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2) {
  // Zero means no limit. The count includes the item being dispatched, and the test runs before
  // appending: with a limit of 2, a third item still joins and a fourth is dropped.
  if (MaxNotifications != 0 && MaxNotifications < queue_.GetCount()) {
    RememberDropped(code, pidl1, pidl2);
    return;
  }
  // Attribute changes skip the queue and reach handlers immediately, ahead of notifications
  // already waiting.
  if (code & SHCNE_ATTRIBUTES) {
    // A missing list gives an empty item here, not none.
    auto item1 = pidl1 ? std::make_unique<TStShellItem>(pidl1, nullptr) : std::make_unique<TStShellItem>(nullptr);
    auto item2 = pidl2 ? std::make_unique<TStShellItem>(pidl2, nullptr) : std::make_unique<TStShellItem>(nullptr);
    events_ = TStNotifyEventsSet{neAttributesChange};
    DoAttributesChange(item1.get(), item2.get());
    DoShellChangeNotify(item1.get(), item2.get(), events_);
    return;
  }
  queue_.Append(new TStNotificationItem(pidl1, pidl2, code));
  // Only the first item posts a drain event. Later ones find a count above 1 and rely on Drain to
  // post the next, so one drain at most is pending.
  if (queue_.GetCount() == 1) QCoreApplication::postEvent(window_.get(), new QEvent(TWindow::DrainType()));
}

void TStCustomShellNotification::Drain() {
  if (!queue_.Head()) return;
  // The head stays queued while it is dispatched: arrivals meanwhile join this drain. One item
  // per turn of the event loop, so that a burst never holds the GUI thread.
  Dispatch(*static_cast<TStNotificationItem*>(queue_.Head()->Data));
  // Popped only after dispatch; popping earlier would let an arrival during a handler see an empty
  // queue and post a second drain event.
  queue_.PopHead();
  if (queue_.Head())
    QCoreApplication::postEvent(window_.get(), new QEvent(TWindow::DrainType()));
  else
    ReportDropped();
}

void TStCustomShellNotification::RememberDropped(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2) {
  // After an overflow the whole watched folder will be reported, so single folders no longer
  // matter.
  if (droppedOverflow_) return;
  // A folder's own update names the folder; any other change names an item of its parent.
  const bool own = code & SHCNE_UPDATEDIR;
  for (const ITEMIDLIST* pidl : {pidl1, pidl2}) {
    if (!pidl) continue;
    // An empty list is the desktop itself, which has no parent, so it stands for its own folder.
    TPidl folder = own || ILIsEmpty(pidl) ? TPidl(ILClone(pidl)) : GetParentPidl(pidl);
    if (!folder) continue;
    const bool known = std::any_of(droppedFolders_.begin(), droppedFolders_.end(),
                                   [&](const TPidl& seen) { return ILIsEqual(seen.get(), folder.get()); });
    if (known) continue;
    // With 64 folders held, a known one is still absorbed above; the 65th distinct one empties the
    // list and switches to the single report.
    if (droppedFolders_.size() == kMaxDroppedFolders) {
      droppedFolders_.clear();
      droppedOverflow_ = true;
      return;
    }
    droppedFolders_.push_back(std::move(folder));
  }
}

void TStCustomShellNotification::ReportDropped() {
  if (!droppedOverflow_ && droppedFolders_.empty()) return;
  // Taken into a local before dispatching, so that drops recorded while handlers run start a new
  // list instead of changing the one being walked.
  std::vector<TPidl> folders = std::move(droppedFolders_);
  droppedFolders_.clear();
  if (droppedOverflow_) {
    droppedOverflow_ = false;
    folders.clear();
    TPidl desktop;
    // Without a watch list the desktop, root of the shell namespace, is reported.
    if (watchPidl_) folders.emplace_back(ILClone(watchPidl_));
    else if (SHGetSpecialFolderLocation(nullptr, 0, desktop)) folders.push_back(std::move(desktop));
  }
  // These go straight to Dispatch rather than through the queue, each raising a folder change and
  // a summary.
  for (const TPidl& folder : folders) Dispatch(TStNotificationItem(folder.get(), nullptr, SHCNE_UPDATEDIR));
}

// One notification may carry several bits. For 3, SHCNE_RENAMEITEM (1) with SHCNE_CREATE (2),
// table order raises DoFileCreate, then DoFileRename, then one summary holding both kinds. Both
// items live only until this returns, so handlers must not keep the pointers.
void TStCustomShellNotification::Dispatch(const TStNotificationItem& head) {
  events_ = {};
  std::unique_ptr<TStShellItem> item1 = ItemOf(head.Pidl1), item2 = ItemOf(head.Pidl2);
  TStShellItem* i1 = item1.get();
  TStShellItem* i2 = item2.get();
  for (const TKindRow& row : kKindRows) {
    if (!(head.Event & row.Bit)) continue;
    events_.Include(row.Kind);
    switch (row.Kind) {
      case neAssociationChange: DoAssociationChange(); break;
      case neFileChange: DoFileChange(i1); break;
      case neFileCreate: DoFileCreate(i1); break;
      case neFileDelete: DoFileDelete(i1, i2); break;
      case neFileRename: DoFileRename(i1, i2); break;
      case neDriveAdd: DoDriveAdd(i1); break;
      case neDriveRemove: DoDriveRemove(i1); break;
      case neShellDriveAdd: DoShellDriveAdd(i1); break;
      case neMediaInsert:
        // Refreshed before the event, so handlers see the new medium's name and icon.
        RefreshMediaItem(i1);
        DoMediaInsert(i1);
        break;
      case neMediaRemove:
        RefreshMediaItem(i1);
        DoMediaRemove(i1);
        break;
      case neFolderCreate: DoFolderCreate(i1); break;
      case neFolderDelete: DoFolderDelete(i1); break;
      case neFolderRename: DoFolderRename(i1, i2); break;
      case neFolderUpdate: DoFolderChange(i1); break;
      case neNetShare: DoNetShare(i1); break;
      case neNetUnShare: DoNetUnShare(i1); break;
      case neServerDisconnect: DoServerDisconnect(i1); break;
      case neImageListChange: DoImageListChange(); break;
      // Here the first list carries a number rather than naming an item, so the raw list is
      // decoded.
      case neDriveSpaceChange: DoDriveSpaceChange(DriveMask(head.Pidl1)); break;
      case neAttributesChange: DoAttributesChange(i1, i2); break;
    }
  }
  DoShellChangeNotify(i1, i2, events_);
}

// The three macros define the plain raisers by argument count. Each tests its handler first,
// because calling an empty std::function throws.
#define ST_RAISE0(Method, Event) \
  void TStCustomShellNotification::Method() { \
    if (Event) Event(this); \
  }
#define ST_RAISE1(Method, Event) \
  void TStCustomShellNotification::Method(TStShellItem* item) { \
    if (Event) Event(this, item); \
  }
#define ST_RAISE2(Method, Event) \
  void TStCustomShellNotification::Method(TStShellItem* item1, TStShellItem* item2) { \
    if (Event) Event(this, item1, item2); \
  }
ST_RAISE0(DoAssociationChange, OnAssociationChange)
ST_RAISE0(DoImageListChange, OnImageListChange)
ST_RAISE1(DoDriveAdd, OnDriveAdd)
ST_RAISE1(DoDriveRemove, OnDriveRemove)
ST_RAISE1(DoFileChange, OnFileChange)
ST_RAISE1(DoFileCreate, OnFileCreate)
ST_RAISE1(DoFolderChange, OnFolderChange)
ST_RAISE1(DoFolderCreate, OnFolderCreate)
ST_RAISE1(DoFolderDelete, OnFolderDelete)
ST_RAISE1(DoMediaInsert, OnMediaInsert)
ST_RAISE1(DoMediaRemove, OnMediaRemove)
ST_RAISE1(DoNetShare, OnNetShare)
ST_RAISE1(DoNetUnShare, OnNetUnShare)
ST_RAISE1(DoServerDisconnect, OnServerDisconnect)
ST_RAISE1(DoShellDriveAdd, OnShellDriveAdd)
ST_RAISE2(DoAttributesChange, OnAttributeChange)
ST_RAISE2(DoFileDelete, OnFileDelete)
ST_RAISE2(DoFileRename, OnFileRename)
ST_RAISE2(DoFolderRename, OnFolderRename)

void TStCustomShellNotification::DoDriveSpaceChange(uint32_t drive) {
  if (OnDriveSpaceChange) OnDriveSpaceChange(this, drive);
}

// Raised last for each notification, after the events for its single kinds, with the set of kinds
// found.
void TStCustomShellNotification::DoShellChangeNotify(TStShellItem* item1, TStShellItem* item2,
                                                     TStNotifyEventsSet events) {
  if (OnShellChangeNotify) OnShellChangeNotify(this, item1, item2, events);
}

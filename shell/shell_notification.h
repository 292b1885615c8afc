// The change notification component: registers with the change hub, queues what arrives and
// raises one event per kind of change, plus one summary event.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/set.h"
#include "shell/item_id_list.h"
#include "shell/shell_helpers.h"
#include "shell/st_component.h"
#include "shell/st_containers.h"

class TStShellItem;
class TStCustomShellController;

enum TStNotifyEvents : uint8_t {
  neAssociationChange, neAttributesChange, neFileChange, neFileCreate, neFileDelete, neFileRename, neDriveAdd,
  neDriveRemove, neShellDriveAdd, neDriveSpaceChange, neMediaInsert, neMediaRemove, neFolderCreate,
  neFolderDelete, neFolderRename, neFolderUpdate, neNetShare, neNetUnShare, neServerDisconnect,
  neImageListChange,
};
using TStNotifyEventsSet = TSet<TStNotifyEvents>;
TStNotifyEventsSet AllNotifyEvents();

using TStShellNotifyEvent1 = std::function<void(void* sender, TStShellItem* item)>;
using TStShellNotifyEvent2 = std::function<void(void* sender, TStShellItem* item1, TStShellItem* item2)>;
using TStShellNotifyEventSet3 =
    std::function<void(void* sender, TStShellItem* oldItem, TStShellItem* newItem, TStNotifyEventsSet events)>;
using TStShellNotifyEvent4 = std::function<void(void* sender, uint32_t drive)>;

// One queued notification, owning copies of its lists.
class TStNotificationItem {
public:
  TStNotificationItem(const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2, uint32_t event);
  TPidl Pidl1;
  TPidl Pidl2;
  uint32_t Event;
};

class TStCustomShellNotification : public TCbComponent {
public:
  explicit TStCustomShellNotification(void* owner = nullptr);
  ~TStCustomShellNotification() override;

  void BeginLoading() { loading_ = true; }
  virtual void Loaded();

  bool GetActive() const { return active_; }
  void SetActive(bool value);
  int32_t MaxNotifications = 0;
  TStNotifyEventsSet GetNotifyEvents() const { return notifyEvents_; }
  void SetNotifyEvents(TStNotifyEventsSet value);
  bool GetWatchSubFolders() const { return watchSubFolders_; }
  void SetWatchSubFolders(bool value);
  const std::string& GetWatchFolder() const { return watchFolder_; }
  // Raises ECbInvalidFolder 240 when the path does not parse.
  void SetWatchFolder(const std::string& value);
  TStSpecialRootFolder GetSpecialWatchFolder() const { return specialWatchFolder_; }
  void SetSpecialWatchFolder(TStSpecialRootFolder value);
  const ITEMIDLIST* GetWatchPidl() const { return watchPidl_; }
  // Not copied: the caller keeps the list alive.
  void SetWatchPidl(const ITEMIDLIST* pidl);

  bool Registered() const { return registered_; }
  uint32_t RegistrationId() const { return registrationId_; }
  int32_t QueueCount() const { return queue_.GetCount(); }
  double ShellVersion = 0;

  void ShellNotifyRegister();
  void ShellNotifyUnRegister();

  // An item for a notification's list, found again by its parsing name: null for a null list;
  // built from a copy of the list when the name no longer parses.
  void ItemFromPidl(const ITEMIDLIST* pidl, std::unique_ptr<TStShellItem>& item);
  // The controller of the shell tree or list view that owns the component; unset otherwise.
  std::function<TStCustomShellController*()> OwnerController;

  TNotifyEvent OnAssociationChange;
  TStShellNotifyEvent2 OnAttributeChange;
  TStShellNotifyEvent1 OnFileChange, OnFileCreate;
  TStShellNotifyEvent2 OnFileDelete, OnFileRename;
  TStShellNotifyEvent1 OnDriveAdd, OnDriveRemove, OnShellDriveAdd, OnMediaInsert, OnMediaRemove;
  TStShellNotifyEvent1 OnFolderCreate, OnFolderDelete;
  TStShellNotifyEvent2 OnFolderRename;
  TStShellNotifyEvent1 OnFolderChange, OnNetShare, OnNetUnShare, OnServerDisconnect;
  TNotifyEvent OnImageListChange;
  TStShellNotifyEvent4 OnDriveSpaceChange;
  TStShellNotifyEventSet3 OnShellChangeNotify;

protected:
  virtual void DoAssociationChange();
  virtual void DoAttributesChange(TStShellItem* item1, TStShellItem* item2);
  virtual void DoDriveAdd(TStShellItem* item);
  virtual void DoDriveRemove(TStShellItem* item);
  virtual void DoDriveSpaceChange(uint32_t drive);
  virtual void DoFileChange(TStShellItem* item);
  virtual void DoFileCreate(TStShellItem* item);
  virtual void DoFileDelete(TStShellItem* item1, TStShellItem* item2);
  virtual void DoFileRename(TStShellItem* item1, TStShellItem* item2);
  virtual void DoFolderChange(TStShellItem* item);
  virtual void DoFolderCreate(TStShellItem* item);
  virtual void DoFolderDelete(TStShellItem* item);
  virtual void DoFolderRename(TStShellItem* item1, TStShellItem* item2);
  virtual void DoImageListChange();
  virtual void DoMediaInsert(TStShellItem* item);
  virtual void DoMediaRemove(TStShellItem* item);
  virtual void DoNetShare(TStShellItem* item);
  virtual void DoNetUnShare(TStShellItem* item);
  virtual void DoServerDisconnect(TStShellItem* item);
  virtual void DoShellDriveAdd(TStShellItem* item);
  virtual void DoShellChangeNotify(TStShellItem* item1, TStShellItem* item2, TStNotifyEventsSet events);

private:
  class TWindow;
  void Arrive(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2);
  void Drain();
  void Dispatch(const TStNotificationItem& item);
  // A dropped notification's folder is remembered, to be reported as updated once the queue
  // has drained; past kMaxDroppedFolders the watched folder is reported instead.
  void RememberDropped(uint32_t code, const ITEMIDLIST* pidl1, const ITEMIDLIST* pidl2);
  void ReportDropped();
  static constexpr size_t kMaxDroppedFolders = 64;
  void RegisterAgain() {
    if (active_) ShellNotifyRegister();
  }

  std::unique_ptr<TWindow> window_;
  TStDQue queue_;
  bool active_ = false;
  bool loading_ = false;
  bool registered_ = false;
  uint32_t registrationId_ = 0;
  TStNotifyEventsSet notifyEvents_;
  TStSpecialRootFolder specialWatchFolder_ = sfNone;
  std::string watchFolder_;
  const ITEMIDLIST* watchPidl_ = nullptr;
  TPidl ownWatchPidl_;  // the list parsed from WatchFolder or a special folder
  bool watchSubFolders_ = false;
  TStNotifyEventsSet events_;
  std::vector<TPidl> droppedFolders_;
  bool droppedOverflow_ = false;
};

class TStShellNotification : public TStCustomShellNotification {
public:
  using TStCustomShellNotification::TStCustomShellNotification;
};

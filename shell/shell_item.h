// Shell items and folders: one object of the namespace with its lists, names, icons, details
// and attributes; and the two owning lists the controls keep them in.
#pragma once
#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/item_id_list.h"
#include "shell/shell_folder.h"

class TStCustomShellController;
class TStShellItem;

// The list of a control in which an item is listed.
using TStItemPtrList = std::vector<TStShellItem*>;

class TStShellItem {
public:
  // An empty item; with no controller the item makes and owns one.
  explicit TStShellItem(TStCustomShellController* controller);
  // The item of an absolute list; a null list leaves it empty.
  TStShellItem(const ITEMIDLIST* pidl, TStCustomShellController* controller);
  // The same with the parent folder already bound (an enumeration's folder).
  TStShellItem(const ITEMIDLIST* pidl, ShellFolderPtr parent, TStCustomShellController* controller);
  // The item of a path; raises ECbInvalidFolder 240 when the path names nothing.
  TStShellItem(const std::string& path, TStCustomShellController* controller);
  virtual ~TStShellItem();
  TStShellItem(const TStShellItem&) = delete;
  TStShellItem& operator=(const TStShellItem&) = delete;

  virtual void Assign(const TStShellItem& source);

  // Attributes, asked of the parent folder on every call.
  bool GetCanCopy();
  bool GetCanLink();
  bool GetCanRename();
  bool GetCanDelete();
  bool GetHasPropSheet();
  bool GetIsDropTarget();
  bool GetIsGhosted();
  bool GetIsLink();
  bool GetIsShared();
  bool GetIsReadOnly();
  bool GetIsHidden();
  bool GetHasRemovableMedia();
  bool GetIsCompressed();
  bool GetIsFileSystemAncestor();
  bool GetIsFolder();
  bool GetHasSubFolder();
  bool GetCanPaste();

  // Details, read on first request (while Size is -1).
  double GetDate();
  uint32_t GetFileAttributes();
  std::string GetFileAttributesStr();
  int64_t GetSize();
  // Icon indexes, read on first request (while IconIndex is -1).
  int32_t GetIconIndex();
  int32_t GetOpenIconIndex();
  int32_t GetOverlayIconIndex();
  // Icons, made on first request and kept.
  const QImage& GetSmallIcon();
  const QImage& GetLargeIcon();
  const QImage& GetOpenIcon();
  const QImage& GetSmallOpenIcon();

  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  // Opens the item with its default application.
  bool Execute();
  void GetItemDetails();
  // The sum of the sizes of the files of a file-system folder.
  int64_t GetFolderSize(bool recurse, bool includeHidden);

  std::vector<std::string> Details;
  TStCustomShellController* Controller = nullptr;
  double Date = 0;
  int64_t Size = -1;  // -1: details not read
  std::string DisplayName;
  uint32_t FileAttributes = 0;
  std::string FileAttributesStr;
  int32_t IconIndex = -1;  // -1: icon indexes not read
  bool IsDesktop = false;
  bool IsFileSysFile = false;
  bool IsFileSysFolder = false;
  bool IsFileSystem = false;
  int32_t OpenIconIndex = -1;
  int32_t OverlayIconIndex = -1;
  ShellFolderPtr ParentFolder;
  std::string Path;
  TPidl AbsolutePidl;
  TPidl RelativePidl;
  std::string TypeName;
  uint32_t FileDateTime = 0;
  bool DetailsFilled = false;
  TStItemPtrList* OwnerList = nullptr;
  bool OwnsController = false;

protected:
  // `parent`: the folder holding the item when the caller has it bound already.
  void BuildFromPidl(const ITEMIDLIST* pidl, ShellFolderPtr parent = nullptr);
  void AssignCommon(const TStShellItem& source);
  bool HasAttribute(uint32_t mask, bool askForDesktop = false);

private:
  void TakeController(TStCustomShellController* controller);
  const QImage& Icon(std::unique_ptr<QImage>& icon, uint32_t flags);

  std::unique_ptr<QImage> smallIcon_, largeIcon_, openIcon_, smallOpenIcon_;
};

class TStShellFolder : public TStShellItem {
public:
  explicit TStShellFolder(TStCustomShellController* controller);
  TStShellFolder(const ITEMIDLIST* pidl, TStCustomShellController* controller);
  TStShellFolder(const std::string& path, TStCustomShellController* controller);

  void Assign(const TStShellItem& source) override;

  int32_t GetFolderCount();
  int32_t GetHiddenCount();
  int32_t GetItemCount();

  int32_t FolderCount = -1;
  int32_t HiddenCount = -1;
  int32_t ItemCount = -1;
  // Set by the combo box only: indentation depth (-1 at construction) and whether the line is
  // a temporary one.
  int32_t Level = -1;
  bool Temporary = false;
};

// An owning list of items.
class TStShellItemList {
public:
  TStShellItemList() = default;
  ~TStShellItemList() { Clear(); }
  TStShellItemList(const TStShellItemList&) = delete;
  TStShellItemList& operator=(const TStShellItemList&) = delete;

  void Clear();
  int32_t GetCount() const { return int32_t(list_.size()); }
  // Null when the index is not below Count.
  TStShellItem* GetShellItem(int32_t index) const;
  int32_t Add(TStShellItem* item);  // takes ownership; returns the index
  TStItemPtrList& List() { return list_; }

private:
  TStItemPtrList list_;
};

// An owning list of folders whose entries may be null (emptied slots keep indexes valid).
class TStShellFolderList {
public:
  TStShellFolderList() = default;
  ~TStShellFolderList() { Clear(); }
  TStShellFolderList(const TStShellFolderList&) = delete;
  TStShellFolderList& operator=(const TStShellFolderList&) = delete;

  void Clear();
  int32_t GetCount() const { return int32_t(list_.size()); }
  // The entry (a folder, or the tree root's plain item; null for an emptied slot); raises
  // EListError "List index out of bounds (%d)" for a bad index.
  TStShellItem* GetShellFolder(int32_t index) const;
  int32_t Add(TStShellItem* folder);  // takes ownership; returns the index
  // Frees the entry and leaves a null slot.
  void Empty(int32_t index);
  TStItemPtrList& List() { return list_; }

private:
  TStItemPtrList list_;
};

// Comparers for sorting items of one folder, and items by absolute list on SortFolder.
int CompareAscending(TStShellItem* item1, TStShellItem* item2);
int CompareDescending(TStShellItem* item1, TStShellItem* item2);
int CompareByAbsolutePidl(TStShellItem* item1, TStShellItem* item2);
// The folder CompareByAbsolutePidl compares on; set by the combo box for its sort.
extern ShellFolderPtr SortFolder;

// The name of an item as shown: a network share's " on " suffix removed.
std::string NetworkDisplayName(const std::string& path, const std::string& displayName);

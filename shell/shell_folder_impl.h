// The namespace's folders: desktop, computer, trash and directory.
#pragma once
#include <memory>
#include <optional>

#include "shell/namespace_objects.h"
#include "shell/shell_folder.h"

// What every folder of the namespace shares: its own object and list, and the children's
// names, attributes, order, renaming and menus. The kinds differ in what they list.
class TNamespaceFolder : public ShellFolder {
public:
  TNamespaceFolder(std::shared_ptr<TShellNamespace> ns, TPidl absolute, TShellObject self);

  TPidl ParseDisplayName(const std::string& name) override;
  ShellFolderPtr BindToObject(const ITEMIDLIST* pidl) override;
  int32_t CompareIDs(int32_t param, const ITEMIDLIST* a, const ITEMIDLIST* b) override;
  bool GetAttributesOf(uint32_t count, const ITEMIDLIST* const* pidls, uint32_t& attributes) override;
  std::shared_ptr<ShellContextMenu> GetUIObjectOf(QWidget* owner, uint32_t count,
                                                  const ITEMIDLIST* const* pidls) override;
  bool GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t flags, std::string& name) override;
  bool SetNameOf(QWidget* owner, const ITEMIDLIST* pidl, const std::string& name, uint32_t flags,
                 TPidl* newPidl) override;
  bool GetFindDataOf(const ITEMIDLIST* pidl, TWin32FindData& data) override;
  const ITEMIDLIST* AbsolutePidl() const override { return absolute_.get(); }

  const TShellObject& Self() const { return self_; }
  TShellNamespace& Namespace() { return *ns_; }
  // The object a relative list names below this folder (the empty list: the folder itself).
  std::optional<TShellObject> Child(const ITEMIDLIST* relative) { return ns_->Resolve(self_, relative); }

protected:
  std::shared_ptr<TShellNamespace> ns_;
  TPidl absolute_;
  TShellObject self_;
};

class TDesktopFolder : public TNamespaceFolder {
public:
  explicit TDesktopFolder(std::shared_ptr<TShellNamespace> ns);
  // Parses paths, "computer:///" and "trash:///"; "" is the desktop's own empty list.
  TPidl ParseDisplayName(const std::string& name) override;
  std::unique_ptr<ShellEnumIDList> EnumObjects(uint32_t flags) override;
};

class TComputerFolder : public TNamespaceFolder {
public:
  using TNamespaceFolder::TNamespaceFolder;
  std::unique_ptr<ShellEnumIDList> EnumObjects(uint32_t flags) override;
};

class TTrashFolder : public TNamespaceFolder {
public:
  using TNamespaceFolder::TNamespaceFolder;
  std::unique_ptr<ShellEnumIDList> EnumObjects(uint32_t flags) override;
  // Name, Original Location, Date Deleted, Type (left empty) and Size.
  bool GetDetailsOf(const ITEMIDLIST* pidl, int32_t column, std::string& text, int32_t& chars) override;
};

// Home, a volume, a trashed directory or any directory below them.
class TDirectoryFolder : public TNamespaceFolder {
public:
  using TNamespaceFolder::TNamespaceFolder;
  std::unique_ptr<ShellEnumIDList> EnumObjects(uint32_t flags) override;
};

// The entries of a directory, opened at once and read as they are asked for; null when the
// directory cannot be opened.
std::unique_ptr<ShellEnumIDList> EnumerateDirectory(const std::string& path, uint32_t flags);

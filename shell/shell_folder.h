// The shell folder interface: what the shell controls ask of one folder of the namespace.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "shell/item_id_list.h"

class QWidget;
class ShellContextMenu;
struct TWin32FindData;

// Attribute bits of GetAttributesOf.
enum : uint32_t {
  SFGAO_CANCOPY = 0x1,
  SFGAO_CANMOVE = 0x2,
  SFGAO_CANLINK = 0x4,
  SFGAO_CANRENAME = 0x10,
  SFGAO_CANDELETE = 0x20,
  SFGAO_HASPROPSHEET = 0x40,
  SFGAO_DROPTARGET = 0x100,
  SFGAO_GHOSTED = 0x8000,
  SFGAO_LINK = 0x10000,
  SFGAO_SHARE = 0x20000,
  SFGAO_READONLY = 0x40000,
  SFGAO_HIDDEN = 0x80000,
  SFGAO_REMOVABLE = 0x2000000,
  SFGAO_COMPRESSED = 0x4000000,
  SFGAO_FILESYSANCESTOR = 0x10000000,
  SFGAO_FOLDER = 0x20000000,
  SFGAO_FILESYSTEM = 0x40000000,
  SFGAO_HASSUBFOLDER = 0x80000000,
};

// Flags of EnumObjects.
enum : uint32_t {
  SHCONTF_FOLDERS = 0x20,
  SHCONTF_NONFOLDERS = 0x40,
  SHCONTF_INCLUDEHIDDEN = 0x80,
};

// Flags of GetDisplayNameOf and SetNameOf.
enum : uint32_t {
  SHGDN_NORMAL = 0x0,
  SHGDN_INFOLDER = 0x1,
  SHGDN_FOREDITING = 0x1000,
  SHGDN_FORADDRESSBAR = 0x4000,
  SHGDN_FORPARSING = 0x8000,
};

// The ids of one folder's children, one at a time.
class ShellEnumIDList {
public:
  virtual ~ShellEnumIDList() = default;
  // The next child as a one-id list; null at the end.
  virtual TPidl Next() = 0;
};

class ShellFolder;
using ShellFolderPtr = std::shared_ptr<ShellFolder>;

// One folder of the namespace. Lists handed to it are relative to it unless said otherwise.
// GUI thread only.
class ShellFolder {
public:
  virtual ~ShellFolder() = default;

  // The list that a display name (a path or URI for the desktop, a relative path elsewhere)
  // names; null when it names nothing.
  virtual TPidl ParseDisplayName(const std::string& name) = 0;
  // An enumeration of the children that the flags select; null when the folder cannot be listed.
  virtual std::unique_ptr<ShellEnumIDList> EnumObjects(uint32_t flags) = 0;
  // The folder that a relative list names; null when it names no folder (the empty list
  // included).
  virtual ShellFolderPtr BindToObject(const ITEMIDLIST* pidl) = 0;
  // Order of two relative lists: the result is in the low 16 bits, as a signed number.
  virtual int32_t CompareIDs(int32_t param, const ITEMIDLIST* a, const ITEMIDLIST* b) = 0;
  // Attributes common to the items; `attributes` carries the mask in and the answer out,
  // and is set to 0 on failure.
  virtual bool GetAttributesOf(uint32_t count, const ITEMIDLIST* const* pidls, uint32_t& attributes) = 0;
  // The context menu of the items; null when they have none.
  virtual std::shared_ptr<ShellContextMenu> GetUIObjectOf(QWidget* owner, uint32_t count,
                                                          const ITEMIDLIST* const* pidls) = 0;
  virtual bool GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t flags, std::string& name) = 0;
  // Renames the item; on success `newPidl` (when given) receives its new relative list.
  virtual bool SetNameOf(QWidget* owner, const ITEMIDLIST* pidl, const std::string& name,
                         uint32_t flags, TPidl* newPidl) = 0;

  // Find data of an item (size, time, attribute word); false when it has none.
  virtual bool GetFindDataOf(const ITEMIDLIST*, TWin32FindData&) { return false; }

  // The folder's own column description: a column's caption (pidl null) or an item's text in it,
  // and the column's width in characters; false past the last column, or without a description.
  virtual bool GetDetailsOf(const ITEMIDLIST*, int32_t, std::string&, int32_t&) { return false; }

  // The folder's own list from the desktop.
  virtual const ITEMIDLIST* AbsolutePidl() const = 0;
};

// Low 16 bits of a CompareIDs result, as a signed number.
inline int16_t CompareResult(int32_t code) { return static_cast<int16_t>(code & 0xFFFF); }

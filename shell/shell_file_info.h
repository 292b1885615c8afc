// SHGetFileInfoA over the namespace: an item's display name, attributes, system image-list
// index and icon.
#pragma once
#include <QImage>
#include <cstdint>
#include <string>

#include "shell/item_id_list.h"

enum : uint32_t {
  SHGFI_LARGEICON = 0x0,
  SHGFI_SMALLICON = 0x1,
  SHGFI_OPENICON = 0x2,
  SHGFI_PIDL = 0x8,
  SHGFI_ICON = 0x100,
  SHGFI_DISPLAYNAME = 0x200,
  SHGFI_ATTRIBUTES = 0x800,
  SHGFI_SYSICONINDEX = 0x4000,
  SHGFI_ATTR_SPECIFIED = 0x20000,
};

struct TSHFileInfo {
  QImage hIcon;                // SHGFI_ICON: 16 pixels with SHGFI_SMALLICON, else 32
  int32_t iIcon = 0;           // SHGFI_SYSICONINDEX
  uint32_t dwAttributes = 0;   // SHGFI_ATTRIBUTES; with SHGFI_ATTR_SPECIFIED the mask going in
  std::string szDisplayName;   // SHGFI_DISPLAYNAME, never cut
};

// Fills what the flags ask for about an absolute list; false when it names nothing. Without
// SHGFI_ATTR_SPECIFIED every attribute but the two that read further (has-sub-folder and
// compressed) is reported.
bool SHGetFileInfoA(const ITEMIDLIST* pidl, uint32_t fileAttributes, TSHFileInfo& info, uint32_t flags);

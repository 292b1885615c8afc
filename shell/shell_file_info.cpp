/*
 * Answers a SHGetFileInfoA call by resolving the list to a namespace object and filling the fields
 * of info that the flags select. A list that names nothing leaves info untouched.
 */
#include "shell/shell_file_info.h"

#include "shell/namespace_objects.h"
#include "shell/shell_folder.h"
#include "shell/shell_namespace.h"
#include "shell/system_image_list.h"

bool SHGetFileInfoA(const ITEMIDLIST* pidl, uint32_t, TSHFileInfo& info, uint32_t flags) {
  std::shared_ptr<TShellNamespace> ns = ShellNamespace();
  std::optional<TShellObject> object = ns->ResolveAbsolute(pidl);
  if (!object) return false;
  if (flags & SHGFI_ATTRIBUTES) {
    uint32_t mask = (flags & SHGFI_ATTR_SPECIFIED) ? info.dwAttributes
                                                    : ~uint32_t(SFGAO_HASSUBFOLDER | SFGAO_COMPRESSED);
    // The mask was copied out first because dwAttributes is overwritten here. A failure ends the
    // call before the name and icon are filled.
    if (!ns->Attributes(*object, mask, info.dwAttributes)) return false;
  }
  if (flags & SHGFI_DISPLAYNAME) info.szDisplayName = ns->DisplayName(*object, SHGDN_NORMAL);
  if (flags & (SHGFI_SYSICONINDEX | SHGFI_ICON)) {
    TSystemImageList& images = TSystemImageList::Instance();
    int index = images.IndexOf(ns->IconNames(*object, flags & SHGFI_OPENICON));
    if (flags & SHGFI_SYSICONINDEX) info.iIcon = index;
    if (flags & SHGFI_ICON)
      info.hIcon = images.Image(index, (flags & SHGFI_SMALLICON) ? TSystemImageList::kSmall
                                                                   : TSystemImageList::kLarge);
  }
  return true;
}

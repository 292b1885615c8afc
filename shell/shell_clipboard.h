// Shell items on the clipboard: the "Shell IDList Array" of their lists, and the URI, file
// manager and plain-text forms of their paths.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "shell/item_id_list.h"

// The format registered under "Shell IDList Array".
extern const TClipboardFormat PidlFormat;
TClipboardFormat UriListFormat();       // text/uri-list
TClipboardFormat GnomeCopiedFormat();   // x-special/gnome-copied-files
TClipboardFormat PlainTextFormat();     // text/plain

// u32 count n, then n + 1 u32 offsets from the block's start: the parent's absolute list, then
// each item's list relative to it; the lists follow.
std::string BuildShellIDListArray(const ITEMIDLIST* parent, const std::vector<const ITEMIDLIST*>& items);

struct TShellIDListArray {
  TPidl Parent;
  std::vector<TPidl> Items;
};
// Nothing when a count, an offset or a list leaves the block, or two lists share bytes.
std::optional<TShellIDListArray> ParseShellIDListArray(std::string_view block);

// file:// URI of a path, every byte outside the unreserved set and "/" escaped.
std::string FileUri(const std::string& path);

// Puts the items (lists relative to `parent`, with their real paths) on the clipboard in all
// four forms.
void PutShellItemsOnClipboard(const ITEMIDLIST* parent, const std::vector<const ITEMIDLIST*>& items,
                              const std::vector<std::string>& paths, bool cut);
// The real paths of the clipboard's items: its list array when that parses, else its local
// text/uri-list; `cut` when they were cut. False when it holds no such items.
bool ClipboardFilePaths(std::vector<std::string>& paths, bool& cut);
// The paths of a text/uri-list of local files ("#" lines and blank lines skipped); false when a
// line is another URI or a broken escape, or none is left.
bool ParseLocalUriList(std::string_view text, std::vector<std::string>& paths);
// Whether the clipboard holds a valid list array or a text/uri-list of local files only.
bool ClipboardHasShellItems();

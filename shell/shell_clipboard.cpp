/*
 * Packs shell item lists and their paths into four clipboard forms and reads them back.
 * PutShellItemsOnClipboard stores the forms in one call; the readers try the list array first and
 * fall back to the URI list. ListSpans checks the array's layout for both ParseShellIDListArray
 * and ClipboardHasShellItems, so the two agree on which arrays are well formed. Whether items were
 * cut is recorded in the GNOME form alone.
 */
#include "shell/shell_clipboard.h"

#include "shell/namespace_trash.h"
#include "shell/shell_namespace.h"

#include <algorithm>
#include <cstring>

// Set during static initialization, so initializers in other source files must not rely on it.
const TClipboardFormat PidlFormat = RegisterClipboardFormat("Shell IDList Array");

namespace {

// Writes the low byte first whatever the host's byte order; ReadU32 is its inverse.
void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

uint32_t ReadU32(std::string_view block, size_t at) {
  uint32_t value = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
  // bits. The caller must ensure that four bytes exist at the position.
  for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(block[at + size_t(i)])) << (8 * i);
  return value;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

bool IsLocalFileUri(std::string_view line) {
  return line.substr(0, 8) == "file:///" || line.substr(0, 17) == "file://localhost/";
}

}  // namespace

TClipboardFormat UriListFormat() { return RegisterClipboardFormat("text/uri-list"); }
TClipboardFormat GnomeCopiedFormat() { return RegisterClipboardFormat("x-special/gnome-copied-files"); }
TClipboardFormat PlainTextFormat() { return RegisterClipboardFormat("text/plain"); }

std::string BuildShellIDListArray(const ITEMIDLIST* parent, const std::vector<const ITEMIDLIST*>& items) {
  std::vector<const ITEMIDLIST*> lists{parent};
  lists.insert(lists.end(), items.begin(), items.end());
  std::string block;
  AppendU32(block, uint32_t(items.size()));
  // The first list starts right after the count and the offsets. Two items make three lists, so
  // the parent lies at 4 + 12 = 16, and if it takes 10 bytes the first item lies at 26.
  uint32_t offset = uint32_t(4 + 4 * lists.size());
  for (const ITEMIDLIST* list : lists) {
    AppendU32(block, offset);
    offset += ILGetSize(list);
  }
  for (const ITEMIDLIST* list : lists) block += ILBytes(list);
  return block;
}

namespace {

struct TListSpan {
  size_t Offset, Size;
};

// The spans of the lists of a block, parent first; nothing when a count or an offset leaves the
// block, a list is malformed or two lists share bytes. Each list is walked within its own
// bytes only, so the work is bounded by the block's size.
std::optional<std::vector<TListSpan>> ListSpans(std::string_view block) {
  if (block.size() < 4) return std::nullopt;
  // Widened before adding the parent, so a count of 0xFFFFFFFF doesn't wrap to 0. The header test
  // then refuses oversized counts before anything is allocated for them.
  const uint64_t lists = uint64_t(ReadU32(block, 0)) + 1;
  const uint64_t header = 4 + lists * 4;
  if (header > block.size()) return std::nullopt;
  std::vector<std::pair<size_t, size_t>> byOffset;  // offset, index
  byOffset.reserve(size_t(lists));
  for (size_t i = 0; i < lists; ++i) {
    const size_t offset = ReadU32(block, 4 + 4 * i);
    if (offset < header || offset >= block.size()) return std::nullopt;
    byOffset.emplace_back(offset, i);
  }
  // In offset order each list may reach only to the next one's start, which rules out overlap.
  // Equal offsets leave a limit equal to the offset and are refused. The stored index puts each
  // span back in its original place.
  std::sort(byOffset.begin(), byOffset.end());
  std::vector<TListSpan> spans(static_cast<size_t>(lists));
  for (size_t k = 0; k < byOffset.size(); ++k) {
    const size_t offset = byOffset[k].first;
    const size_t limit = k + 1 < byOffset.size() ? byOffset[k + 1].first : block.size();
    if (limit == offset || !ILIsValid(block.data() + offset, limit - offset)) return std::nullopt;
    spans[byOffset[k].second] = {offset, ILGetSize(reinterpret_cast<const ITEMIDLIST*>(block.data() + offset))};
  }
  return spans;
}

}  // namespace

std::optional<TShellIDListArray> ParseShellIDListArray(std::string_view block) {
  std::optional<std::vector<TListSpan>> spans = ListSpans(block);
  if (!spans) return std::nullopt;
  TShellIDListArray result;
  for (size_t i = 0; i < spans->size(); ++i) {
    TPidl list = ILFromBytes(block.data() + (*spans)[i].Offset, (*spans)[i].Size);
    if (!list) return std::nullopt;
    if (i == 0)
      result.Parent = std::move(list);
    else
      result.Items.push_back(std::move(list));
  }
  return result;
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Going byte by byte as unsigned keeps c >> 4 within 0 to 15. A space becomes %20, and a
  // two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : path) {
    if (IsUnreserved(c)) {
      uri += char(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

void PutShellItemsOnClipboard(const ITEMIDLIST* parent, const std::vector<const ITEMIDLIST*>& items,
                              const std::vector<std::string>& paths, bool cut) {
  std::string uris, gnome = cut ? "cut" : "copy", text;
  for (size_t i = 0; i < paths.size(); ++i) {
    uris += FileUri(paths[i]) + "\r\n";
    gnome += '\n';
    gnome += FileUri(paths[i]);
    text += (i ? "\n" : "") + paths[i];
  }
  Clipboard().SetData({{PidlFormat, BuildShellIDListArray(parent, items)},
                       {UriListFormat(), uris},
                       {GnomeCopiedFormat(), gnome},
                       {PlainTextFormat(), text}});
}

bool ClipboardHasShellItems() {
  std::string data;
  if (Clipboard().GetData(PidlFormat, data)) {
    std::optional<std::vector<TListSpan>> spans = ListSpans(data);
    // The first span is the parent, so more than one means at least one item.
    if (spans && spans->size() > 1) return true;
  }
  std::vector<std::string> paths;
  return Clipboard().GetData(UriListFormat(), data) && ParseLocalUriList(data, paths);
}

bool ClipboardFilePaths(std::vector<std::string>& paths, bool& cut) {
  paths.clear();
  std::string data;
  // If the GNOME form is absent or begins otherwise, the items count as copied.
  cut = Clipboard().GetData(GnomeCopiedFormat(), data) && data.substr(0, 4) == "cut\n";
  if (Clipboard().GetData(PidlFormat, data)) {
    if (std::optional<TShellIDListArray> array = ParseShellIDListArray(data)) {
      for (const TPidl& item : array->Items) {
        TPidl absolute(ILCombine(array->Parent.get(), item.get()));
        std::string path;
        if (absolute && SHGetPathFromIDListA(absolute.get(), path)) paths.push_back(path);
      }
      // The list array is used only if every item yields a path. Otherwise the partial result is
      // dropped and the URI list decides, so a caller never gets just part of the array's items.
      if (!paths.empty() && paths.size() == array->Items.size()) return true;
      paths.clear();
    }
  }
  return Clipboard().GetData(UriListFormat(), data) && ParseLocalUriList(data, paths);
}

// On false, paths may still hold the lines decoded before the failing one, so test the result
// before using them.
bool ParseLocalUriList(std::string_view text, std::vector<std::string>& paths) {
  paths.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (!IsLocalFileUri(line)) return false;
    line.remove_prefix(line[7] == '/' ? 7 : 16);
    std::string path;
    // An escaped zero byte is refused because it would end the path early in calls that take C
    // strings.
    if (!DecodePercentEscapes(line, path) || path.find('\0') != std::string::npos) return false;
    paths.push_back(std::move(path));
  }
  return !paths.empty();
}

// The shell list view's columns, item details, file types, sorting and mask filter.
#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QMimeDatabase>
#include <algorithm>
#include <cmath>

#include "platform/ansi_strings.h"
#include "shell/namespace_find_data.h"
#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/st_dictionary.h"
#include "shell/st_messages.h"
#include "shell/st_regex.h"
#include "shell/string_helpers.h"

namespace {
// These index captions_, so their order must match the order in which the captions are stored
// there.
enum TCaption { capName, capSize, capType, capModified, capAttributes, capFileFolder, capSystemFolder,
                capOriginalLocation, capDateDeleted, capFile };

// Changes just the bytes a to z. Bytes of multi-byte UTF-8 characters stay as they are, and the
// locale has no say.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// File type keys are stored and looked up through this, so ".TXT" finds the entry for ".txt".
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The extension of a path's name, with its dot; "" when the name has none.
std::string ExtensionOf(const std::string& path) {
  // The folder part goes first, so that the dot in "/a.b/readme" is not taken for an extension.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".bashrc" gives "", while
  // "archive.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0) return std::string();
  return name.substr(dot);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders first: -1 when only the first is a file-system folder, 1 when only the second is.
int FoldersFirst(TStShellItem* a, TStShellItem* b) {
  // Zero means that both are folders or neither is; the caller then goes on to its own sort key.
  if (a->IsFileSysFolder == b->IsFileSysFolder) return 0;
  return a->IsFileSysFolder ? -1 : 1;
}

// Index 0 is column 1, since the name is not kept in Details. Items may hold fewer details than
// there are columns, so an index past the end gives an empty text; it is static because a
// reference is returned.
const std::string& DetailOf(TStShellItem* item, size_t index) {
  static const std::string empty;
  return index < item->Details.size() ? item->Details[index] : empty;
}
}  // namespace

// ---- texts ----

std::string TStCustomShellListView::SizeText(int64_t size) { return KilobyteText(size); }

// The letters come in a fixed order, so equal sets give equal texts: hidden plus archive is "HA".
// Sorting by the attributes column compares these texts.
std::string TStCustomShellListView::AttributesText(uint32_t attributes) {
  std::string letters;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) letters += 'H';
  if (attributes & FILE_ATTRIBUTE_SYSTEM) letters += 'S';
  if (attributes & FILE_ATTRIBUTE_READONLY) letters += 'R';
  if (attributes & FILE_ATTRIBUTE_COMPRESSED) letters += 'C';
  if (attributes & FILE_ATTRIBUTE_ARCHIVE) letters += 'A';
  return letters;
}

// The date counts days from 30 December 1899, with the time of day as its fraction: 45000.5 is 15
// March 2023, 12:00:00.
std::string TStCustomShellListView::DateText(double date) {
  // Rounding down rather than towards zero keeps the fraction from going negative for dates before
  // the starting day.
  const double days = std::floor(date);
  const int64_t seconds = std::llround((date - days) * 86400.0);
  const QDate day = QDate(1899, 12, 30).addDays(int64_t(days));
  const QTime time = QTime(0, 0).addSecs(int(seconds % 86400));
  return ShortDateTimeText(day.year(), day.month(), day.day(), time.hour(), time.minute(), time.second());
}

// Builds the map that FileTypeOf reads: extension in lower case with its dot, to the description
// from the MIME database. Calling it again replaces the whole map.
void TStCustomShellListView::LoadFileTypes() {
  fileTypes_ = std::make_unique<TStDictionary>(250);
  // The dictionary holds untyped pointers, so it must be told how to delete the strings allocated
  // below.
  fileTypes_->SetDisposeData([](void* data) { delete static_cast<std::string*>(data); });
  const QMimeDatabase database;
  for (const QMimeType& type : database.allMimeTypes()) {
    const std::string comment = type.comment().toStdString();
    // A type without a description is skipped, which leaves its suffixes free for a later type
    // that has one.
    if (comment.empty()) continue;
    for (const QString& suffix : type.suffixes()) {
      const std::string key = LowerAscii("." + suffix.toStdString());
      void* existing = nullptr;
      if (fileTypes_->Exists(key, existing)) continue;  // the first description stays
      fileTypes_->Add(key, new std::string(comment));
    }
  }
}

// Gives "" for an empty or unknown extension, and also before LoadFileTypes has run; callers then
// build a text from the extension itself.
std::string TStCustomShellListView::FileTypeOf(const std::string& extension) {
  void* data = nullptr;
  if (!extension.empty() && fileTypes_ && fileTypes_->Exists(LowerAscii(extension), data) && data)
    return *static_cast<std::string*>(data);
  return std::string();
}

// ---- columns ----

void TStCustomShellListView::GetColHeader(TStShellItem* folder) {
  // Sets the columns and the two flags together. ownDetails_ makes SortItems compare sizes and
  // dates as values instead of as column texts; columnsFromShell_ records that the folder named
  // the columns.
  std::vector<TListColumn>& columns = Columns();
  columns.clear();
  ownDetails_ = true;
  columnsFromShell_ = false;
  if (!folder) {
    ColumnsChanged();
    return;
  }
  // The list is absolute, so binding starts at the desktop folder.
  ShellFolderPtr shellFolder = Controller ? Controller->BindToObject(Controller->DesktopFolder.get(),
                                                                     folder->AbsolutePidl.get())
                                          : nullptr;
  // When binding gives nothing, the desktop's own columns are used.
  if (!shellFolder && Controller) shellFolder = Controller->DesktopFolder;
  std::string text;
  int32_t chars = 0;
  // A null item asks for a column's heading. An answer for column 0 means that the folder
  // describes its columns, and the loop below runs until the first index it refuses.
  if (shellFolder && shellFolder->GetDetailsOf(nullptr, 0, text, chars)) {
    // The folder gives widths in characters: 20 characters at 7 pixels make a column of 140.
    const int32_t unit = QFontMetrics(GetFont()).horizontalAdvance('a');
    for (int32_t index = 0; shellFolder->GetDetailsOf(nullptr, index, text, chars); ++index)
      columns.push_back({text, unit * chars, taLeftJustify});
    // With this set, SortItems goes by column number, so it counts on the folder's columns
    // standing in the order name, size, type, date, attributes.
    ownDetails_ = folder->IsFileSystem;
    columnsFromShell_ = true;
  } else if (folder->IsFileSysFolder || ILIsEmpty(folder->AbsolutePidl.get())) {
    // The date column fits the locale's longest date and time.
    const int32_t dateWidth = QFontMetrics(GetFont()).horizontalAdvance(QString::fromStdString(DateText(45000.999))) + 12;
    // ItemDetailsOwn fills the details in this same order and SortItems picks its comparison by
    // these positions, so the three must change together. The sample date 45000.999 is 15 March
    // 2023, 23:58:34, and 12 pixels are added as margin.
    columns = {{captions_[capName], 175},
               {captions_[capSize], 75, taRightJustify},
               {captions_[capType], 125},
               {captions_[capModified], std::max(125, dateWidth)},
               {captions_[capAttributes], 60}};
  } else {
    // Other virtual folders that describe no columns show names alone.
    columns = {{captions_[capName], 175}};
  }
  ColumnsChanged();
}

// ---- details ----

void TStCustomShellListView::GetItemDetails(TStShellItem* item) {
  if (!item) return;
  item->Details.clear();
  // An item without a parent folder is taken as a child of the desktop, against which its relative
  // list is then read.
  ShellFolder* parent = item->ParentFolder ? item->ParentFolder.get()
                                           : (Controller ? Controller->DesktopFolder.get() : nullptr);
  std::string text;
  int32_t chars = 0;
  if (parent && parent->GetDetailsOf(nullptr, 0, text, chars)) {
    // The folder describes its columns: their texts come from it.
    TWin32FindData data;
    const bool found = SHGetDataFromIDListA(parent, item->RelativePidl.get(), SHGDFIL_FINDDATA, data);
    std::string caption;
    // Starts at 1 because the name column has no entry in Details; DetailOf relies on that shift.
    for (int32_t index = 1; parent->GetDetailsOf(nullptr, index, caption, chars); ++index) {
      // Cleared first, so that a column the folder does not answer stays blank instead of
      // repeating the text before it.
      text.clear();
      parent->GetDetailsOf(item->RelativePidl.get(), index, text, chars);
      // A file whose type the folder leaves blank gets the MIME description, or else one made from
      // its extension: "b.xyz" gives "XYZ" and the file caption, and a name without an extension
      // the file caption alone.
      if (item->IsFileSysFile && text.empty() && caption == captions_[capType]) {
        const std::string extension = ExtensionOf(item->Path);
        text = FileTypeOf(extension);
        if (text.empty())
          text = extension.empty() ? captions_[capFile] : UpperAscii(extension.substr(1)) + " " + captions_[capFile];
      }
      item->Details.push_back(text);
      // The column is known by its caption, so the size is found wherever the folder places it.
      // The number is kept beside the text because sorting needs it.
      if (found && caption == captions_[capSize]) item->Size = data.nFileSize;
    }
    if (found) {
      item->FileDateTime = DosDateTimeFromTime(data.ftLastWriteTime);
      // A zero packed date carries no time, so the date then comes straight from the raw write
      // time.
      item->Date = item->FileDateTime ? FileDateToDateTime(item->FileDateTime) : DateTimeFromTime(data.ftLastWriteTime);
    }
    return;
  }
  ItemDetailsOwn(item);
}

// Fills size, type, date and attributes for folders that describe no columns. Details must be
// empty on entry, because the file branch appends; GetItemDetails clears it.
void TStCustomShellListView::ItemDetailsOwn(TStShellItem* item) {
  ShellFolder* parent = item->ParentFolder ? item->ParentFolder.get()
                                           : (Controller ? Controller->DesktopFolder.get() : nullptr);
  TWin32FindData data;
  // The parent folder is asked first, and the file system is searched by path when it has no data.
  bool fromShell = parent && SHGetDataFromIDListA(parent, item->RelativePidl.get(), SHGDFIL_FINDDATA, data);
  if (!fromShell) {
    TSearchRec rec;
    // FindFirst gives 0 on success. An item found neither way is shown as a system folder with two
    // details; DetailOf supplies blanks for the other columns.
    if (item->Path.empty() || FindFirst(item->Path, faAnyFile, rec) != 0) {
      item->Details = {"", captions_[capSystemFolder]};
      item->Size = -1;
      return;
    }
    data = rec.FindData;
  }
  item->Size = data.nFileSize;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    item->IsFileSysFolder = true;
    item->Details = {"", captions_[capFileFolder]};
    // Folders share the size -1, so in the size sort they tie and fall back to the order of their
    // paths.
    item->Size = -1;
  } else {
    item->Details.push_back(SizeText(item->Size));
    const std::string extension = ExtensionOf(item->Path);
    // The item's own type name wins. After it come the MIME description for shell data, "Shortcut"
    // for a link found by path, and last the text made from the extension.
    std::string type = item->TypeName;
    if (type.empty() && fromShell && item->IsFileSysFile) type = FileTypeOf(extension);
    if (type.empty() && !fromShell && UpperAscii(extension) == ".LNK") type = "Shortcut";
    if (type.empty())
      type = extension.empty() ? captions_[capFile] : UpperAscii(extension.substr(1)) + " " + captions_[capFile];
    item->Details.push_back(type);
  }
  item->FileDateTime = DosDateTimeFromTime(data.ftLastWriteTime);
  item->Date = item->FileDateTime ? FileDateToDateTime(item->FileDateTime) : DateTimeFromTime(data.ftLastWriteTime);
  item->Details.push_back(DateText(item->Date));
  item->FileAttributes = data.dwFileAttributes;
  item->FileAttributesStr = AttributesText(data.dwFileAttributes);
  item->Details.push_back(item->FileAttributesStr);
  item->DetailsFilled = true;
}

// ---- sorting ----

void TStCustomShellListView::SortItems() {
  // Reorders the list in place. ascending_ plays no part here: the list gets one order for each
  // column, and ColClick just flips the flag when the same column is clicked again.
  TStItemPtrList& list = GetShellItems().List();
  if (list.size() < 2) return;
  const int32_t column = sortColumn_;
  const bool byExtension = options_.Contains(loSortTypeByExt);
  std::function<int(TStShellItem*, TStShellItem*)> compare;
  // The name column is compared the same way whoever supplied the columns.
  if (ownDetails_ || column == 0) {
    switch (column) {
      case 0: compare = [](TStShellItem* a, TStShellItem* b) { return CompareAscending(a, b); }; break;
      case 1:
        compare = [](TStShellItem* a, TStShellItem* b) {
          if (int f = FoldersFirst(a, b)) return f;
          if (a->Size != b->Size) return a->Size < b->Size ? -1 : 1;
          // Equal sizes are ordered by path, which also decides between folders.
          return int(CompareText(a->Path, b->Path));
        };
        break;
      case 2:
        compare = [byExtension](TStShellItem* a, TStShellItem* b) {
          if (int f = FoldersFirst(a, b)) return f;
          // FoldersFirst gave 0 and the first is a folder, so both are; the type would not tell
          // them apart and the name does.
          if (a->IsFileSysFolder) return int(CompareText(a->DisplayName, b->DisplayName));
          if (byExtension) return int(AnsiCompareStr(ExtensionOf(a->Path), ExtensionOf(b->Path)));
          return int(AnsiCompareText(DetailOf(a, 1), DetailOf(b, 1)));
        };
        break;
      case 3:
        compare = [](TStShellItem* a, TStShellItem* b) {
          if (int f = FoldersFirst(a, b)) return f;
          if (a->Date == b->Date) return 0;
          // Newest first: 45001 comes before 45000.
          return a->Date > b->Date ? -1 : 1;
        };
        break;
      case 4:
        compare = [](TStShellItem* a, TStShellItem* b) {
          if (int f = FoldersFirst(a, b)) return f;
          return int(CompareText(DetailOf(a, 3), DetailOf(b, 3)));
        };
        break;
      // A column beyond these five has no comparison, so the order stays as it was.
      default: return;
    }
  } else {
    // Foreign columns are compared by their texts, without putting folders first. Column 0 was
    // handled above, so column - 1 is the matching index in Details.
    compare = [column](TStShellItem* a, TStShellItem* b) {
      return int(CompareText(DetailOf(a, size_t(column - 1)), DetailOf(b, size_t(column - 1))));
    };
  }
  // A stable sort keeps the former order where the comparison gives 0, as for two files with the
  // same date.
  std::stable_sort(list.begin(), list.end(), [&](TStShellItem* a, TStShellItem* b) { return compare(a, b) < 0; });
}

// Works through ColClick, so that focus and selection are carried along, and does nothing outside
// the report view.
void TStCustomShellListView::SortColumn(int32_t index, TStSortDirection direction) {
  if (GetViewStyle() != vsReport || index < 0 || index >= int32_t(Columns().size())) return;
  if (direction == sdToggle) {
    ColClick(index);
    return;
  }
  const bool wantAscending = direction == sdAscending;
  if (index != sortColumn_) ColClick(index);  // sorts ascending
  // A new column was just sorted ascending, so a descending order takes a second click. A column
  // already in the wanted direction takes none.
  if (ascending_ != wantAscending) ColClick(index);
}

void TStCustomShellListView::ColClick(int32_t column) {
  // The focused item and the selection follow their items through the new order.
  std::string focusPath;
  TPidl focusPidl;
  if (TStShellItem* focused = RowItem(ItemFocused())) {
    // The path is kept for file system items alone; for others it stays empty, which makes
    // RestoreSelection compare item lists.
    if (focused->IsFileSystem) focusPath = focused->Path;
    focusPidl.reset(ILClone(focused->AbsolutePidl.get()));
  }
  // This must come before the order changes, because RestoreSelection takes the chosen items from
  // selection_.
  RebuildSelectionList();
  TCustomListView::ColClick(column);
  // The same column again needs no new sort, just the other direction.
  if (column == sortColumn_) {
    ascending_ = !ascending_;
  } else {
    ascending_ = true;
    sortColumn_ = column;
    SortItems();
  }
  RestoreSelection(focusPath, focusPidl.get());
  Invalidate();
}

void TStCustomShellListView::RestoreSelection(const std::string& focusPath, const ITEMIDLIST* focusPidl) {
  // File system items are the same when their paths are; for others the absolute lists decide.
  auto same = [](TStShellItem* a, TStShellItem* b) {
    if (a->IsFileSystem && b->IsFileSystem) return a->Path == b->Path;
    return ILIsEqual(a->AbsolutePidl.get(), b->AbsolutePidl.get());
  };
  const int32_t count = GetItemCount();
  // Must stay paired with EndChange, so no early return may be put in between.
  BeginChange();
  ClearSelection();
  SetItemFocused(-1);
  for (int32_t row = 0; row < count; ++row) {
    TStShellItem* item = RowItem(row);
    if (!item) continue;
    // The path has priority, and the list is compared when there is no path.
    if ((!focusPath.empty() && item->Path == focusPath) ||
        (focusPath.empty() && focusPidl && ILIsEqual(item->AbsolutePidl.get(), focusPidl)))
      SetItemFocused(row);
    // Each row is held against the chosen items until one matches, so the work grows with rows
    // times selected items.
    for (TStShellItem* chosen : selection_.List())
      if (same(item, chosen)) {
        SetSelected(row, true);
        break;
      }
  }
  EndChange();
}

// ---- mask filter ----

namespace {
// The engine ends every line with CR LF, which anchors a mask at the name's end: a CR or LF inside
// the name would end it early, so each stands as a byte no mask names.
std::string MaskableName(std::string name) {
  for (char& c : name)
    if (c == '\r' || c == '\n') c = '\x01';
  return name;
}
}  // namespace

// Rebuilds filtered_list_ from display_, which stays as it is, so a new filter starts again from
// the full set.
void TStCustomShellListView::FilterList() {
  filtered_list_.Clear();
  TStRegEx engine;
  // "*.TXT" therefore also matches "notes.txt".
  engine.IgnoreCase = true;
  // A filter that yields no mask filters nothing.
  bool haveMasks = false;
  try {
    haveMasks = engine.DOSMasksToRegEx(fileFilter_);
  } catch (const std::exception&) {
    haveMasks = false;
  }
  for (TStShellItem* item : display_.List()) {
    bool keep = true;
    // Masks are tried on files alone; folders and virtual items stay in the list whatever the
    // filter says.
    if (haveMasks && item->IsFileSysFile) {
      TMatchPosition position;
      try {
        keep = engine.CheckString(MaskableName(NameOf(item->Path)), position);
      } catch (const std::exception&) {
        // A name the engine fails on is shown rather than hidden.
        keep = true;
      }
    }
    if (!keep) continue;
    auto* copy = new TStShellItem(Controller);
    copy->Assign(*item);
    // Without a parent folder the copy is a child of the desktop, the same rule GetItemDetails
    // follows.
    if (!copy->ParentFolder && Controller) copy->ParentFolder = Controller->DesktopFolder;
    copy->Details = item->Details;
    // The copy must point at the list it now stands in, not at the one its source belongs to.
    copy->OwnerList = &filtered_list_.List();
    filtered_list_.Add(copy);
  }
  RefreshList(false);
}

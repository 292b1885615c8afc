// Undo and redo stacks: image copies (kept in temporary files) and view selections.
#include <algorithm>

#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/kelvora_proc_parts.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// A negative index throws, whereas RestoreAt and ClearAt answer an index past the end with a
// silent return.
void CheckIndex(int32_t index) {
  if (index < 0) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

// The entry is built completely before Push, so a refused recording leaves the stack, its oldest
// entry included, as it was. An image under 2 pixels in either direction is refused, and so is a
// selection without an attached view.
bool TKelvoraProc::Record(TUndoStack& stack, TKVUndoSource source) {
  TUndoEntry entry;
  entry.kind = source;
  if (source == kvuImage) {
    if (!MakeConsistentBitmap({})) return false;
    TKVBitmap* image = Image();
    if (image->GetWidth() < 2 || image->GetHeight() < 2) return false;
    entry.image = std::make_unique<TKVBitmap>();
    // A minimum of 0 sends every copy to a temporary file, also under kvMemory.
    entry.image->MinFileSize = 0;
    entry.image->SetLocation(UndoLocation);
    entry.image->Assign(image);
  } else if (source == kvuSelection) {
    TKelvoraView* view = AttachedImageView();
    if (!view) return false;
    auto stream = std::make_unique<TMemoryStream>();
    view->SaveSelectionToStream(*stream);
    entry.selection = std::move(stream);
  } else {
    return false;
  }
  Push(stack, std::move(entry));
  return true;
}

// The oldest entries give way to the new one past the limit.
void TKelvoraProc::Push(TUndoStack& stack, TUndoEntry&& entry) {
  const auto limit = static_cast<size_t>(undoLimit_);
  // Leaves limit - 1 entries so that the push ends at the limit: with a limit of 3 and 3 entries,
  // one goes from the front and the new one makes 3 again. A stack above the limit loses several
  // at once: 5 entries lose 3.
  if (stack.size() >= limit) stack.erase(stack.begin(), stack.end() - (limit - 1));
  stack.push_back(std::move(entry));
}

void TKelvoraProc::SaveCaptioned(TUndoStack& stack, const std::string& caption, TKVUndoSource source) {
  if (!MakeConsistentBitmap({})) return;
  // This size check holds for selections too, which Record by itself takes at any image size.
  if (Image()->GetWidth() < 2 || Image()->GetHeight() < 2) return;
  // The caption waits for a successful Record; otherwise back() would be an older entry, or none
  // at all.
  if (Record(stack, source)) stack.back().caption = caption;
}

void TKelvoraProc::SaveUndo(TKVUndoSource source) { Record(undo_, source); }
void TKelvoraProc::SaveRedo(TKVUndoSource source) { Record(redo_, source); }

void TKelvoraProc::SaveUndoCaptioned(const std::string& caption, TKVUndoSource source) {
  SaveCaptioned(undo_, caption, source);
}

void TKelvoraProc::SaveRedoCaptioned(const std::string& caption, TKVUndoSource source) {
  SaveCaptioned(redo_, caption, source);
}

// Counts from the newest entry, so index 0 is the last element of the vector. The entry stays on
// the stack and can be restored again until it is cleared or Push crowds it out. An empty stack
// returns before CheckIndex, so even a negative index is ignored then.
void TKelvoraProc::RestoreAt(TUndoStack& stack, int32_t index) {
  if (!MakeConsistentBitmap({}) || stack.empty()) return;
  CheckIndex(index);
  if (index >= static_cast<int32_t>(stack.size())) return;
  TUndoEntry& entry = stack[stack.size() - 1 - size_t(index)];
  if (entry.kind == kvuImage) {
    if (Image()->GetLocation() == kvTBitmap) {
      // The entry stays as recorded; a copy fits the class-library bitmap.
      TKVBitmap fitted;
      fitted.Assign(entry.image.get());
      KVFitLocation(fitted, *Image());
      Image()->Assign(&fitted);
    } else {
      Image()->Assign(entry.image.get());
    }
    Update();
  } else if (entry.kind == kvuSelection) {
    // Writing the selection and any earlier restore move the stream position, so each restore has
    // to start at 0 again.
    entry.selection->SetPosition(0);
    if (TKelvoraView* view = AttachedImageView()) view->LoadSelectionFromStream(*entry.selection);
  }
}

void TKelvoraProc::UndoAt(int32_t index) { RestoreAt(undo_, index); }
void TKelvoraProc::RedoAt(int32_t index) { RestoreAt(redo_, index); }

// Works on the newest undo entry only and leaves it on the stack. The corners are inclusive and
// may come in either order.
void TKelvoraProc::UndoRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!MakeConsistentBitmap({}) || undo_.empty() || undo_.back().kind != kvuImage) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  TKVBitmap& entry = *undo_.back().image;
  TKVBitmap* image = Image();
  // Clipped to the entry first, so that no width overflows.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, entry.GetWidth() - 1);
  y2 = std::min(y2, entry.GetHeight() - 1);
  // The rectangle misses the entry: with an entry 8 pixels wide, columns 20 to 30 are clipped to
  // x1 = 20 and x2 = 7.
  if (x1 > x2 || y1 > y2) {
    Update();
    return;
  }
  const int32_t width = x2 - x1 + 1, height = y2 - y1 + 1;
  entry.CopyRectTo(*image, x1, y1, x1, y1, width, height);
  if (entry.GetHasAlphaChannel()) entry.GetAlphaChannel()->CopyRectTo(*image->GetAlphaChannel(), x1, y1, x1, y1, width, height);
  Update();
}

// Counts from the newest entry as RestoreAt does: with 4 entries, index 1 erases the element at
// position 2. The check comes first here, so a negative index throws on an empty stack as well.
void TKelvoraProc::ClearAt(TUndoStack& stack, int32_t index) {
  CheckIndex(index);
  if (index >= static_cast<int32_t>(stack.size())) return;
  stack.erase(stack.end() - 1 - index);
}

void TKelvoraProc::ClearUndo() {
  if (!undo_.empty()) undo_.pop_back();
}

void TKelvoraProc::ClearRedo() {
  if (!redo_.empty()) redo_.pop_back();
}

void TKelvoraProc::ClearUndoAt(int32_t index) { ClearAt(undo_, index); }

void TKelvoraProc::ClearAllUndo() { undo_.clear(); }
void TKelvoraProc::ClearAllRedo() { redo_.clear(); }

TKVUndoSource TKelvoraProc::PeekAt(const TUndoStack& stack, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(stack.size())) return kvuUnknown;
  return stack[size_t(index)].kind;
}

TKVUndoSource TKelvoraProc::UndoPeekAt(int32_t index) const { return PeekAt(undo_, index); }
TKVUndoSource TKelvoraProc::RedoPeekAt(int32_t index) const { return PeekAt(redo_, index); }

// Here a negative index gives an empty string like one past the end, with no exception.
std::string TKelvoraProc::CaptionAt(const TUndoStack& stack, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(stack.size())) return "";
  return stack[stack.size() - 1 - size_t(index)].caption;
}

std::string TKelvoraProc::GetUndoCaptions(int32_t index) const { return CaptionAt(undo_, index); }
std::string TKelvoraProc::GetRedoCaptions(int32_t index) const { return CaptionAt(redo_, index); }

void TKelvoraProc::SetUndoCaptions(int32_t index, const std::string& caption) {
  if (index < 0 || index >= UndoCount()) return;
  undo_[undo_.size() - 1 - size_t(index)].caption = caption;
}

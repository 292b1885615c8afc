// Thumbnail grid: play mode (one item after another, timed by each item's delay), showing another
// frame, sorting, and filling the grid with a folder's image files.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "imaging/core/sorting.h"
#include "imaging/io/format_registry.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/view/thumbnail_grid_loader.h"

// Steps the grid through its items on a timer, switches frames with an optional transition, sorts
// items and fills the grid from a folder. SetPlaying saves the display mode and selection and
// calls PlayFrame, which paints one frame, advances visibleFrame_ and arms playTimer_ for the next
// step. When stopping, playing_ has to be false before the selection is restored, because
// SetSelectedItem refuses to work during play.
void TKelvoraMView::SetPlaying(bool value) {
  if (value == playing_) return;
  if (value) {
    savedDisplayMode_ = displayMode_;
    savedSelected_ = selected_;
    Deselect();
  }
  playing_ = value;
  PlayFrame();
  if (!value) {
    SetDisplayMode(savedDisplayMode_);
    SetSelectedItem(savedSelected_);
  }
}

void TKelvoraMView::PlayFrame() {
  // Painting and the change events can call back into the grid, so a nested step is refused. The
  // local guard clears the mark on every way out, exceptions included.
  if (playStepRunning_ || destroying_) return;
  playStepRunning_ = true;
  struct TClearMark {
    bool& mark;
    ~TClearMark() { mark = false; }
  } clearMark{playStepRunning_};
  if (playTimer_->GetEnabled()) playTimer_->SetEnabled(false);
  if (!playing_) return;
  if (displayMode_ != mdSingle) {
    displayMode_ = mdSingle;
    Update();
  }
  const int32_t count = GetImageCount();
  // An empty grid keeps the frame number, so that play starts at a frame once items arrive.
  if (count == 0) return;
  visibleFrame_ = std::clamp(visibleFrame_, 0, count - 1);
  // Drawn now and shown as it is: the window's own paint must not run the pass again.
  Paint();
  Validate();
  // Kept because visibleFrame_ moves on before the delay is read. With 3 items, frame 2 is shown
  // for its own delay while the number is already back at 0.
  const int32_t shown = visibleFrame_;
  if (visibleFrame_ == count - 1) {
    visibleFrame_ = 0;
    CallBitmapChangeEvents();
    if (!PlayLoop) {
      playing_ = false;
      return;
    }
  } else {
    ++visibleFrame_;
  }
  playTimer_->SetInterval(static_cast<uint32_t>(std::max(GetImageDelayTime(shown), 10)));
  playTimer_->SetEnabled(true);
}

void TKelvoraMView::SetVisibleFrame(int32_t idx) {
  if (idx == visibleFrame_ || idx < 0 || idx >= GetImageCount()) return;
  if (TransitionEffect == kvttNone || !transition_) {
    visibleFrame_ = idx;
    UpdateEx(false);
    return;
  }
  // Both pictures are rendered off screen around the change of visibleFrame_, so the first shows
  // the old frame and the second the new one.
  transition_->Setup(TransitionEffect, TransitionDuration, thumbWidth_, thumbHeight_);
  PaintTo(&transition_->StartPicture());
  visibleFrame_ = idx;
  PaintTo(&transition_->EndPicture());
  transition_->Run([this] { UpdateEx(false); });
}

void TKelvoraMView::WindowCreated() {
  TKVView::WindowCreated();
  playTimer_->SetHostWindow(AllocatedHandle());
  pacing_->timer.SetHostWindow(AllocatedHandle());
  pacing_->repaintPosted = false;  // a message posted to an earlier window is gone
  if (transition_) transition_->SetHostWindow(AllocatedHandle());
}

void TKelvoraMView::WindowDestroying() {
  // The timers and the transition let go of the window before the base class tears it down, the
  // reverse of WindowCreated.
  playTimer_->SetHostWindow(nullptr);
  pacing_->timer.SetHostWindow(nullptr);
  if (transition_) transition_->SetHostWindow(nullptr);
  TKVView::WindowDestroying();
}

// ---- sorting ----

int32_t TKelvoraMView::SortCompareFunction(int32_t idx1, int32_t idx2) {
  return sortCompare_ ? sortCompare_(idx1, idx2) : 0;
}

void TKelvoraMView::Sort(TKVKelvoraMViewSortCompare compare) {
  if (GetImageCount() == 0) return;
  SetPlaying(false);
  // Read after SetPlaying(false), which may just have restored a selection. It is an index, so
  // after the sort the same position is selected, whichever item is there now.
  const int32_t s = selected_;
  DeselectNU();
  sortCompare_ = std::move(compare);
  KVQuickSort(
      GetImageCount(), [this](int32_t a, int32_t b) { return SortCompareFunction(a, b); },
      [this](int32_t a, int32_t b) { SwapImages(a, b); });
  SetSelectedItemNU(s);
  UpdateEx(false);
}

// ---- folder filling ----

void TKelvoraMView::FillFromDirectory(const std::string& directory) {
  namespace fs = std::filesystem;
  LockPaint();
  struct TUnlock {
    TKelvoraMView& grid;
    ~TUnlock() { grid.UnLockPaint(); }
  } unlock{*this};
  // Avoids a doubled slash: "/pics" and "/pics/" both lead to "/pics/a.png".
  const std::string prefix = !directory.empty() && directory.back() == '/' ? directory : directory + "/";
  std::error_code error;
  // The error_code overloads make an unreadable folder end the loop instead of throwing; items
  // added so far stay.
  for (fs::directory_iterator it(fs::path(directory), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kindError;
    if (name.empty() || name[0] == '.' || !it->is_regular_file(kindError)) continue;
    const std::string fullName = prefix + name;
    if (!IsKnownFormat(fullName)) continue;
    const int32_t idx = AppendImage();
    // Only the name is recorded here; the pixels are loaded when the item is needed.
    SetImageFileName(idx, fullName);
    GetImageBottomText(idx)->SetCaption(name);
  }
}

// The grid and view calls of the main window whose implementations join the controls later
// (selection, sorting, folder filling, drawing events, mouse tools). A call that the control
// does not offer yet raises an exception saying so, instead of pretending to work.
#pragma once
#include <cstdint>
#include <string>

#include "platform/exceptions.h"

class ENotAvailable : public Exception {
public:
  explicit ENotAvailable(const std::string& what) : Exception(what + " is not available in this build") {}
};

template <typename Grid>
void GridFillFromDirectory(Grid& grid, const std::string& path) {
  if constexpr (requires { grid.FillFromDirectory(path); }) grid.FillFromDirectory(path);
  else throw ENotAvailable("Filling the thumbnail grid from a folder");
}

template <typename Grid, typename Compare>
void GridSort(Grid& grid, Compare compare) {
  if constexpr (requires { grid.Sort(compare); }) grid.Sort(compare);
  else throw ENotAvailable("Sorting the thumbnail grid");
}

template <typename Grid>
void GridSetSelectedItem(Grid& grid, int32_t idx) {
  if constexpr (requires { grid.SetSelectedItem(idx); }) grid.SetSelectedItem(idx);
  else throw ENotAvailable("Selecting a thumbnail");
}

template <typename Grid>
void GridSelectAll(Grid& grid) {
  if constexpr (requires { grid.SelectAll(); }) grid.SelectAll();
  else throw ENotAvailable("Selecting all thumbnails");
}

template <typename Grid>
int32_t GridMultiSelectedCount(const Grid& grid) {
  if constexpr (requires { grid.GetMultiSelectedImagesCount(); }) return grid.GetMultiSelectedImagesCount();
  else return static_cast<int32_t>(grid.GetMultiSelection().size());
}

template <typename Grid>
int32_t GridMultiSelected(const Grid& grid, int32_t i) {
  if constexpr (requires { grid.GetMultiSelectedImages(i); }) {
    return grid.GetMultiSelectedImages(i);
  } else {
    const auto& list = grid.GetMultiSelection();
    return i >= 0 && i < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(i)] : -1;
  }
}

// The grid's selection and drawing events; false when the grid has no such event yet.
template <typename Grid, typename Handler>
bool GridSetOnImageSelect(Grid& grid, Handler handler) {
  if constexpr (requires { grid.OnImageSelect = handler; }) {
    grid.OnImageSelect = handler;
    return true;
  } else {
    return false;
  }
}

template <typename Grid, typename Handler>
bool GridSetOnBeforeImageDraw(Grid& grid, Handler handler) {
  if constexpr (requires { grid.OnBeforeImageDraw = handler; }) {
    grid.OnBeforeImageDraw = handler;
    return true;
  } else {
    return false;
  }
}

template <typename View, typename Set>
void ViewSetMouseInteract(View& view, Set value) {
  if constexpr (requires { view.SetMouseInteract(value); }) view.SetMouseInteract(value);
  else throw ENotAvailable("Choosing the image view's mouse tool");
}

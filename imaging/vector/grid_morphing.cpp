// The grid's morphing sequence between two vector views: it lives here because it reads the views'
// objects, and the grid's own floor stays below the vector layer.
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/field_warp.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

// One feature line per object, in drawing order.
std::vector<TKVLine> FeatureLines(TKelvoraVect& view) {
  std::vector<TKVLine> lines;
  for (int32_t i = 0; i < view.GetObjectsCount(); ++i) {
    const TKVVObject& object = *view.GetObj(view.GetObjFromIndex(i));
    lines.push_back({object.x1, object.y1, object.x2, object.y2});
  }
  return lines;
}

// Both ends of a sequence need a kv24RGB picture that is not empty and at least one object to
// steer the warp; a null view fails here too.
bool Morphable(TKelvoraVect* view) {
  TKVBitmap* image = view ? view->GetKVBitmap() : nullptr;
  return image && !image->IsEmpty() && image->GetPixelFormat() == kv24RGB && view->GetObjectsCount() > 0;
}

}  // namespace

void TKelvoraMView::CreateMorphingSequence(TKelvoraVect* source, TKelvoraVect* destination, int32_t steps) {
  // Lines are matched by their index, the first object here with the first one there, so differing
  // counts leave the grid unchanged.
  if (!Morphable(source) || !Morphable(destination) || source->GetObjectsCount() != destination->GetObjectsCount())
    return;
  const std::vector<TKVLine> sourceLines = FeatureLines(*source), destinationLines = FeatureLines(*destination);
  const int32_t count = int32_t(sourceLines.size());
  std::vector<std::unique_ptr<TKVBitmap>> sourceFrames, destinationFrames;
  KVFields_warp(source->GetKVBitmap(), sourceLines, destinationLines, count, steps, sourceFrames);
  KVFields_warp(destination->GetKVBitmap(), destinationLines, sourceLines, count, steps, destinationFrames);
  const size_t n = std::min(sourceFrames.size(), destinationFrames.size());

  // The untouched source comes first and the untouched destination last; with no warped frames the
  // sequence is these two pictures.
  SetKVBitmap(AppendImage(), source->GetKVBitmap());
  for (size_t i = 0; i < n; ++i) {
    TKelvoraView blend;
    blend.GetKVBitmap()->Assign(sourceFrames[i].get());
    // The percentage falls in even steps: four frames give 100, 75, 50 and 25.
    const int32_t percent = int32_t(std::lround(double(n - i) / double(n) * 100));
    // The destination was warped from its own shape towards the source's, so its frames are taken
    // from the last to the first to run the other way.
    blend.GetKelvoraProc()->MergeKVBitmap(destinationFrames[n - 1 - i].get(), percent);
    SetKVBitmap(AppendImage(), blend.GetKVBitmap());
  }
  SetKVBitmap(AppendImage(), destination->GetKVBitmap());
  Update();
}

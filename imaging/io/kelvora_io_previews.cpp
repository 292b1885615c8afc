// The parameters dialog before a save.
#include "imaging/io/kelvora_io.h"

// The dialog form itself is not in this build: once a handler has had its turn and the image
// is there, the call answers that nothing was accepted. The image is never converted here.
bool TKelvoraIO::DoPreviews(const TPreviewParams& pages) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  if (!MakeConsistentBitmap({})) return false;
  Update();
  return false;
}

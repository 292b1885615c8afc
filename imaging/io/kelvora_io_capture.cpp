// Screen capture into the component's image.
#include <cstring>

#include "imaging/io/finish_guard.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/core/view_globals.h"

// Grabs the screen into the component's image as 24-bit pixels, queued when the component runs
// asynchronously. The grab precedes the parameter reset, so a failed one leaves the parameters
// unreset and sets Aborting.
void TKelvoraIO::CaptureFromScreen(TKVCSSource source, TCursor mouseCursor) {
  if (QueueIfAsync([=, this] { CaptureFromScreen(source, mouseCursor); })) return;
  Aborting = false;
  TFinishGuard finish(*this);
  TKVScreenShot shot;
  if (!MakeConsistentBitmap({}) || !KVCaptureScreen(source, mouseCursor != crNone, shot)) {
    Aborting = true;
    return;
  }
  params_->ResetForLoad();  // nothing of the file shown before goes with the screen's picture
  TKVBitmap& image = *Image();
  image.Allocate(shot.Width, shot.Height, kv24RGB);
  // Rows in the shot are packed: at width 5 each takes 15 bytes and row 2 starts at byte 30.
  const size_t rowBytes = size_t(shot.Width) * 3;
  for (int32_t y = 0; y < shot.Height; ++y)
    std::memcpy(image.GetScanLine(y), shot.Rows.data() + rowBytes * size_t(y), rowBytes);
  params_->SetDpiX(gSystemDPIX);
  params_->SetDpiY(gSystemDPIY);
  Update();
}

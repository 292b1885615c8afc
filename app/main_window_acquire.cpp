// The hidden "Acquire Images" commands: pages from a TWAIN source or a camera go into the grid
// and are shown in the preview.
#include <QMenu>

#include "app/main_window.h"
#include "app/pixel_digest.h"
#include "imaging/core/bitmap.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

void TForm1::ConnectAcquireCommands() {
  ConnectCommand("MAcquireTwain", [this] { MAcquireTwainClick(); });
  ConnectCommand("MAcquireCamera", [this] { MAcquireCameraClick(); });
  if (QMenu* menu = MenuOf("MAcquire")) menu->menuAction()->setVisible(false);
}

void TForm1::MAcquireTwainClick() {
  TKelvoraMIO& mio = *KelvoraMView1->GetKelvoraMIO();
  mio.SelectAcquireSource(kvaTWain);
  mio.OnAcquireBitmap = [this](void* sender, TKVBitmap* bitmap, bool& handled) { AcquireBitmap(sender, bitmap, handled); };
  mio.Acquire(kvaTWain);
}

void TForm1::MAcquireCameraClick() {
  TKelvoraMIO& mio = *KelvoraMView1->GetKelvoraMIO();
  mio.SelectAcquireSource(kvaWIA);
  mio.AcquireOpen();
  mio.AcquireClose();
}

// An acquired page has no file yet: Save writes nothing, and nothing of the file shown before (its
// parameters, orientation, undo states) goes with the page. The grid files the page.
void TForm1::AcquireBitmap(void*, TKVBitmap* bitmap, bool&) {
  if (!bitmap || !ImageDraw->GetKVBitmap()) return;
  if (!AskBeforeDroppingEdit()) return;  // the grid files the page all the same
  ClearPreview();
  ImageDraw->GetKVBitmap()->Assign(bitmap);
  shownDigest_ = PixelDigest(*ImageDraw->GetKVBitmap());
  ImageDraw->Update();
}

// Feeds arbitrary bytes to the vector view's three readers: a KVV stream, a layers-and-objects
// stream and a "KELVORA VECT" clipboard block pasted into a windowless view. A refused input
// leaves the view's one object, its handle and its selection as they were; an accepted KVV stream
// is written again and that stream loads back; the objects of an accepted stream or block are
// drawn onto a 64 x 64 bitmap on both rendering paths and painted in a 64 x 64 view at two zooms,
// every object selected and then the first polyline alone, in the polyline edit mode (its point
// and segment searches included); an accepted block is undone to the one object. Pictures are
// read at the readers' own limits (the raster ceiling of fuzz_ceiling.cpp).
#include <QGuiApplication>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_view.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Text drawing needs the application object.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "vector_stream_fuzzer";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}

void DrawEveryObject(TKelvoraVect& view) {
  EnsureApplication();
  TKVBitmap picture;
  picture.Allocate(64, 64, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  view.SetObjGraphicRender(false);
  view.DrawObjectsToBitmap(&picture, false);
  view.SetObjGraphicRender(true);
  view.DrawObjectsToBitmap(&picture, true);
}

// The view's own paint: objects, grips and, with one polyline selected, its point markers.
void PaintFrames(TKelvoraVect& view) {
  for (const double zoom : {100.0, 250.0}) {
    view.SetZoom(zoom);
    TBitmap frame;
    frame.SetPixelFormat(pf24bit);
    frame.SetSize(64, 64);
    view.PaintToEx(&frame, nullptr, nullptr);
    for (const int32_t at : {5, 20, 40}) {
      view.FindPolylinePoint(at, at + 3);
      view.FindPolylineIntraPoint(at + 3, at);
    }
  }
}

void PaintInAView(TKelvoraVect& view) {
  EnsureApplication();
  view.SetBounds(0, 0, 64, 64);
  view.GetKVBitmap()->Allocate(48, 40, kv24RGB);
  view.GetKVBitmap()->Fill(0xFFFFFF);
  view.SetMouseInteractVt(TKVMouseInteractVt{miEditPolyline});
  view.UnSelAllObjectsNU();
  int32_t polyline = -1;
  for (int32_t i = 0; i < view.GetObjectsCount(); ++i) {
    const int32_t h = view.GetObjFromIndex(i);
    view.AddSelObjectNS(h);
    if (polyline < 0 && view.GetObjKind(h) == kvkPOLYLINE) polyline = h;
  }
  view.Update();
  PaintFrames(view);
  if (polyline < 0) return;
  view.UnSelAllObjectsNU();
  view.AddSelObjectNS(polyline);
  PaintFrames(view);
}

struct TTarget {
  TKelvoraVect view;
  TTarget() {
    TKVVObject box;
    box.Kind = kvkBOX;
    box.x2 = box.y2 = 9;
    view.AddSelObject(view.AddVObject(box));
  }
  bool Unchanged() {
    return view.GetObjectsCount() == 1 && view.GetObjFromIndex(0) == 0 && view.GetObjKind(0) == kvkBOX &&
           view.GetSelObjectsCount() == 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TTarget target;
    TFuzzStream input(data, size);
    if (!target.view.LoadFromStreamKVV(input)) {
      FuzzCheck(target.Unchanged());
    } else {
      TMemoryStream again;
      target.view.SaveToStreamKVV(again);
      again.SetPosition(0);
      TKelvoraVect other;
      FuzzCheck(other.LoadFromStreamKVV(again));
      FuzzCheck(other.GetObjectsCount() == target.view.GetObjectsCount());
      DrawEveryObject(target.view);
      PaintInAView(target.view);
    }
  }
  {
    TTarget target;
    TFuzzStream input(data, size);
    bool loaded = false;
    try {
      loaded = target.view.LoadFromStreamAll(input);
    } catch (const Exception&) {
    }
    if (!loaded) FuzzCheck(target.Unchanged());
  }
  {
    TMemoryClipboard clipboard;
    clipboard.SetData({{KVVECTCLIPFORMAT, std::string(reinterpret_cast<const char*>(data), size)}});
    SetClipboard(&clipboard);
    TTarget target;
    target.view.ObjAutoUndo = true;
    target.view.ObjPasteFromClipboard(3, 4);
    SetClipboard(nullptr);
    // Refused: nothing changed and no snapshot; taken: the pasted objects draw, and undoing
    // brings the box back.
    if (target.view.GetObjUndoCount() == 0) {
      FuzzCheck(target.Unchanged());
    } else {
      DrawEveryObject(target.view);
      PaintInAView(target.view);
      target.view.ObjUndo();
      FuzzCheck(target.view.GetObjectsCount() == 1 && target.view.GetObjKind(0) == kvkBOX);
    }
  }
  return 0;
}

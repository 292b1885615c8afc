/*
 * Creates, copies and frees a view layer together with its bitmap and user block. The constructor
 * takes a bitmap or builds one through ShapeLike, Assign copies settings and pixels between
 * layers, and the destructor frees what the layer owns. UserDataLen doubles as the ownership mark
 * of UserData: above 0 the block belongs to the layer.
 */
#include "imaging/view/view_layer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"

TKVLayer::TKVLayer(TKelvoraView* owner, bool useBitmap, TKVBitmap* bitmap) : Owner(owner) {
  if (useBitmap) {
    Bitmap = bitmap;
    return;
  }
  // Held here until ShapeLike succeeds: if it throws, the destructor does not run for a half-built
  // layer, and this pointer frees the bitmap.
  auto own = std::make_unique<TKVBitmap>();
  Bitmap = own.get();
  if (bitmap) ShapeLike(*bitmap);
  own.release();
}

void TKVLayer::ShapeLike(TKVBitmap& model) {
  if (model.GetBitmapWrapped()) {
    TBitmap* modelPicture = model.GetVclBitmap();
    auto picture = std::make_unique<TBitmap>();
    picture->SetSize(1, 1);
    // Set while the picture is 1 by 1, so it grows to full size already in the model's format.
    picture->SetPixelFormat(modelPicture->GetPixelFormat());
    picture->SetSize(modelPicture->GetWidth(), modelPicture->GetHeight());
    Bitmap->EncapsulateTBitmap(picture.release(), false);
    return;
  }
  Bitmap->SetLocation(model.GetLocation());
  Bitmap->Allocate(model.GetWidth(), model.GetHeight(), model.GetPixelFormat());
}

TKVLayer::~TKVLayer() {
  if (OwnsBitmap && Bitmap) {
    // Fetched before the wrapper is deleted, as it cannot be asked afterwards.
    TBitmap* picture = Bitmap->GetBitmapWrapped() ? Bitmap->GetVclBitmap() : nullptr;
    delete Bitmap;
    delete picture;
  }
  if (UserDataLen > 0) std::free(UserData);
}

void TKVLayer::Assign(const TKVLayer& source) {
  if (&source == this) return;
  Width = source.Width;
  Height = source.Height;
  if (Bitmap && source.Bitmap) Bitmap->Assign(static_cast<TKVBaseBitmap*>(source.Bitmap));
  Visible = source.Visible;
  VisibleBox = source.VisibleBox;
  Selectable = source.Selectable;
  Transparency = source.Transparency;
  PosX = source.PosX;
  PosY = source.PosY;
  ClientAreaBox = source.ClientAreaBox;
  Cropped = source.Cropped;
  Locked = source.Locked;
  Magnify = source.Magnify;
  Operation = source.Operation;
  ResampleFilter = source.ResampleFilter;
  UseResampleFilter = source.UseResampleFilter;
  Name = source.Name;
  IsMask = source.IsMask;
  DrawOuter = source.DrawOuter;
  AssignUserData(source);
}

void TKVLayer::AssignUserData(const TKVLayer& source) {
  // The copy is made before the old block is freed, so a failed allocation leaves the target's
  // user data intact.
  void* copy = nullptr;
  if (source.UserDataLen > 0 && source.UserData) {
    copy = std::malloc(size_t(source.UserDataLen));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, source.UserData, size_t(source.UserDataLen));
  }
  if (UserDataLen > 0) std::free(UserData);
  if (copy) {
    UserData = copy;
    UserDataLen = source.UserDataLen;
  } else {
    UserData = source.UserData;
    UserDataLen = 0;
  }
}

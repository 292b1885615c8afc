#include "imaging/view/view_layer.h"

#include <cstdlib>
#include <memory>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"

TKVLayer::TKVLayer(TKelvoraView* owner, bool useBitmap, TKVBitmap* bitmap) : Owner(owner) {
  if (useBitmap) {
    Bitmap = bitmap;
    return;
  }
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
    TBitmap* picture = Bitmap->GetBitmapWrapped() ? Bitmap->GetVclBitmap() : nullptr;
    delete Bitmap;
    delete picture;
  }
  if (UserDataLen > 0) std::free(UserData);
}

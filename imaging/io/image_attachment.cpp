/*
 * Gives its owner one current image, image_, whatever it comes from: a view, a TImage, a TBitmap
 * or a TKVBitmap. The image is either its own, possibly wrapped around a linked TBitmap, or
 * borrowed, and ownsImage_ decides whether it is deleted. Free notifications through the owner and
 * the view's change event tell it when a source changes or goes away. The beforeChange hook runs
 * before image_ is replaced, so the owner can let go of the old one.
 */
#include "imaging/io/image_attachment.h"

#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/view/view_base.h"
#include "platform/component.h"
#include "platform/image.h"

TKVImageAttachment::TKVImageAttachment(TComponent& owner, THooks hooks, bool nullUnregisters)
    : owner_(owner), hooks_(std::move(hooks)), nullUnregisters_(nullUnregisters), image_(new TKVBitmap()) {}

TKVImageAttachment::~TKVImageAttachment() {
  // The registered callback captures this, so it must be gone before the object is.
  Unregister();
  ReleaseOwnImage();
}

void TKVImageAttachment::BeforeChange(bool cancel) {
  if (hooks_.beforeChange) hooks_.beforeChange(cancel);
}

void TKVImageAttachment::ReleaseOwnImage() {
  // A borrowed image is only forgotten. image_ is null afterwards until the caller sets a new one.
  if (ownsImage_) delete image_;
  image_ = nullptr;
  ownsImage_ = false;
}

void TKVImageAttachment::TakeOwnImage() {
  ReleaseOwnImage();
  image_ = new TKVBitmap();
  ownsImage_ = true;
  linkedBitmap_ = nullptr;
}

void TKVImageAttachment::Unregister() {
  if (view_) view_->RemoveBitmapChangeEvent(viewHandle_);
  viewHandle_ = -1;
}

void TKVImageAttachment::LinkTBitmap(TBitmap* bitmap) {
  linkedBitmap_ = bitmap;
  // A borrowed image is never wrapped around the bitmap, as that would alter an object belonging
  // to someone else.
  if (!ownsImage_ || !image_) {
    ReleaseOwnImage();
    image_ = new TKVBitmap();
    ownsImage_ = true;
  }
  image_->EncapsulateTBitmap(bitmap, true);
}

void TKVImageAttachment::ForgetView() {
  view_ = nullptr;
  viewHandle_ = -1;
  // A borrowed image may be the view's and go with it, so a new empty one takes its place.
  if (!ownsImage_) TakeOwnImage();
}

void TKVImageAttachment::AttachView(TKVView* view) {
  BeforeChange(false);
  // Must come before view_ changes, because the handle belongs to the old view.
  Unregister();
  if (view_) owner_.RemoveFreeNotification(view_);
  view_ = view;
  if (!view) {
    TakeOwnImage();
    return;
  }
  ReleaseOwnImage();
  linkedBitmap_ = view->GetFBitmap();
  // The view's TKVBitmap is preferred and borrowed; its TBitmap is wrapped only when there is
  // none.
  if (TKVBitmap* kv = view->GetKVBitmap()) {
    image_ = kv;
    linkedBitmap_ = nullptr;
  } else if (linkedBitmap_) {
    LinkTBitmap(linkedBitmap_);
  } else {
    TakeOwnImage();
  }
  owner_.FreeNotification(view);
  if (tImage_) owner_.RemoveFreeNotification(tImage_);
  tImage_ = nullptr;
  viewHandle_ = view->RegisterBitmapChangeEvent([this](void*, bool destroying) { BitmapChanged(destroying); });
}

bool TKVImageAttachment::KeptOnNull(bool isNull) {
  // A null bitmap does not displace an attached view or TImage; the caller then stops, at most
  // with the change event unregistered.
  if (!isNull || (!view_ && !tImage_)) return false;
  if (nullUnregisters_) Unregister();
  return true;
}

void TKVImageAttachment::DropViewAndTImage() {
  if (view_) owner_.RemoveFreeNotification(view_);
  if (tImage_) owner_.RemoveFreeNotification(tImage_);
  view_ = nullptr;
  tImage_ = nullptr;
}

void TKVImageAttachment::AttachKVBitmap(TKVBitmap* bitmap) {
  BeforeChange(false);
  if (KeptOnNull(!bitmap)) return;
  Unregister();
  SetKVBitmap(bitmap);
  if (bitmap) DropViewAndTImage();
}

void TKVImageAttachment::SetKVBitmap(TKVBitmap* bitmap) {
  BeforeChange(false);
  linkedBitmap_ = nullptr;
  ReleaseOwnImage();
  // Borrowed: the caller keeps ownership. Null is possible here, and Refresh then returns false.
  image_ = bitmap;
}

void TKVImageAttachment::AttachBitmap(TBitmap* bitmap) {
  BeforeChange(false);
  if (KeptOnNull(!bitmap)) return;
  Unregister();
  if (!bitmap) {
    TakeOwnImage();
    return;
  }
  LinkTBitmap(bitmap);
  DropViewAndTImage();
}

void TKVImageAttachment::SetBitmap(TBitmap* bitmap) {
  BeforeChange(false);
  // Unlike AttachBitmap, this leaves view_, tImage_ and the view's change event as they are.
  LinkTBitmap(bitmap);
}

void TKVImageAttachment::AttachTImage(TImage* image) {
  if (!image && !tImage_) return;
  BeforeChange(false);
  Unregister();
  if (image) {
    if (view_) owner_.RemoveFreeNotification(view_);
    LinkTBitmap(image->GetPictureBitmap());
    tImage_ = image;
    owner_.FreeNotification(image);
    view_ = nullptr;
    return;
  }
  if (image_) image_->FreeImage(true);
  linkedBitmap_ = nullptr;
  owner_.RemoveFreeNotification(tImage_);
  tImage_ = nullptr;
}

void TKVImageAttachment::Removed(TComponent* component) {
  if (!component || (component != view_ && component != tImage_)) return;
  BeforeChange(true);
  // The view's own list is going; its image goes with it.
  if (component == view_) ForgetView();
  if (component == tImage_) {
    tImage_ = nullptr;
    TakeOwnImage();
  }
}

void TKVImageAttachment::BitmapChanged(bool destroying) {
  BeforeChange(destroying);
  if (destroying) {
    if (view_) owner_.RemoveFreeNotification(view_);
    ForgetView();
    return;
  }
  if (!view_) return;
  linkedBitmap_ = view_->GetFBitmap();
  // An own image wraps the view's TBitmap, which may have been replaced, so it is wrapped again; a
  // borrowed pointer is fetched anew.
  if (ownsImage_) {
    if (linkedBitmap_) image_->EncapsulateTBitmap(linkedBitmap_, true);
  } else if (TKVBitmap* kv = view_->GetKVBitmap()) {
    image_ = kv;
    linkedBitmap_ = nullptr;
  }
  if (hooks_.afterViewChange) hooks_.afterViewChange();
}

bool TKVImageAttachment::Refresh() {
  if (!image_) return false;
  if (linkedBitmap_) image_->EncapsulateTBitmap(linkedBitmap_, false);
  return true;
}

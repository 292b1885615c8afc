// What image a component works on: a view's current image, an outside TKVBitmap, a wrapped
// class-library bitmap or TImage picture, or an empty image of its own. The I/O and processing
// components share these rules; the component forwards its removal notifications here.
#pragma once
#include <cstdint>
#include <functional>

class TBitmap;
class TComponent;
class TImage;
class TKVBitmap;
class TKVView;

class TKVImageAttachment {
public:
  // beforeChange runs before the image changes or goes (cancel: because its owner is going);
  // afterViewChange after a change of the view's image has been followed.
  struct THooks {
    std::function<void(bool cancel)> beforeChange;
    std::function<void()> afterViewChange;
  };

  // nullUnregisters: a null outside bitmap or class-library bitmap while a view is attached
  // still drops the view's change listener (the I/O component's rule).
  TKVImageAttachment(TComponent& owner, THooks hooks = {}, bool nullUnregisters = false);
  ~TKVImageAttachment();
  TKVImageAttachment(const TKVImageAttachment&) = delete;
  TKVImageAttachment& operator=(const TKVImageAttachment&) = delete;

  // nullptr: an empty image of its own.
  void AttachView(TKVView* view);
  // nullptr while a view or TImage is attached keeps them.
  void AttachKVBitmap(TKVBitmap* bitmap);
  // The bitmap becomes the image, not owned.
  void SetKVBitmap(TKVBitmap* bitmap);
  // nullptr while a view or TImage is attached keeps them; otherwise an own empty image.
  void AttachBitmap(TBitmap* bitmap);
  // Wraps the bitmap with an image of its own; the attachment is kept.
  void SetBitmap(TBitmap* bitmap);
  // nullptr while a TImage is attached empties the wrapper.
  void AttachTImage(TImage* image);

  // From the owner's Notification(opRemove).
  void Removed(TComponent* component);
  // The view's bitmap-change call (registered on attach).
  void BitmapChanged(bool destroying);
  // Re-wraps an attached class-library bitmap (its size or format may have changed); false
  // without an image.
  bool Refresh();

  TKVBitmap* Image() const { return image_; }
  bool OwnsImage() const { return ownsImage_; }
  TBitmap* LinkedBitmap() const { return linkedBitmap_; }
  TKVView* View() const { return view_; }
  TImage* AttachedTImage() const { return tImage_; }

private:
  void BeforeChange(bool cancel);
  void ReleaseOwnImage();
  void TakeOwnImage();
  void Unregister();
  void LinkTBitmap(TBitmap* bitmap);
  void ForgetView();
  // A null target while a view or TImage is attached keeps them; true in that case.
  bool KeptOnNull(bool isNull);
  void DropViewAndTImage();

  TComponent& owner_;
  THooks hooks_;
  bool nullUnregisters_;
  TKVBitmap* image_ = nullptr;
  bool ownsImage_ = true;
  TBitmap* linkedBitmap_ = nullptr;
  TKVView* view_ = nullptr;
  int32_t viewHandle_ = -1;
  TImage* tImage_ = nullptr;
};

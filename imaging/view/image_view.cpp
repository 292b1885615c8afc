// TKelvoraView: construction, destruction, components, cursors and window hooks.
#include "imaging/view/image_view.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/view_cursors.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_utils.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/timer.h"

namespace {
// In milliseconds, so the outline starts at just under five ticks a second (1000 / 210 = 4.76).
constexpr uint32_t kAnimationInterval = 210;
}

TKelvoraView::TKelvoraView(TComponent* owner) : TKVView(owner), constructedWithOwner_(owner != nullptr) {
  // Held to the end of the constructor, because the layout pass does nothing under this lock and
  // SetBounds and SetDPI run while the timer, polygons and back buffer are still missing.
  LockUpdate();
  legacy_ = std::make_unique<TBitmap>();
  legacy_->SetPixelFormat(pf24bit);
  ownBitmap_ = std::make_unique<TKVBitmap>();
  ownBitmap_->EncapsulateTBitmap(legacy_.get(), false);
  current_ = ownBitmap_.get();
  // Needs current_ set, since layer 0 is built around that pointer.
  InitLayers();
  SetBounds(GetLeft(), GetTop(), 105, 105);
  SetDPI(gDefaultDPIX, gDefaultDPIY);
  // Runs the selection outline; it is switched on with the first animated selection.
  animationTimer_ = std::make_unique<TTimer>(nullptr, true);
  animationTimer_->SetEnabled(false);
  animationTimer_->SetInterval(kAnimationInterval);
  animationTimer_->SetOnTimer([this](void*) { TimerEvent(); });
  // The count is cut to 32 bits and wraps after about 49.7 days; an unsigned difference of two
  // readings stays right across one wrap.
  GetTickCount = [] {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  transition_ = std::make_unique<TKVTransitionEffects>(this);
  // Goes through the member at each call, so a replaced GetTickCount drives the transitions too.
  transition_->Clock = [this] { return GetTickCount(); };
  transition_->OnTransitionStop = [this](void* sender) {
    if (OnTransitionStop) OnTransitionStop(sender);
  };
  // MainPolygon() returns the front of the list, so this entry must be the first one added; the
  // counter starts at 1, which gives it handle 1.
  auto main = std::make_unique<TKVAnimPolygon>();
  main->handle = nextPolygonHandle_++;
  main->color1 = selColor1_;
  main->color2 = selColor2_;
  main->animated = selectionOptions_.Contains(kvsoAnimated);
  main->withGrips = selectionOptions_.Contains(kvsoSizeable);
  polygons_.push_back(std::move(main));
  std::memset(&dibHeader_, 0, sizeof(dibHeader_));
  drawDib_ = KVDrawDibOpen();
  backBuffer_ = std::make_unique<TBitmap>();
  backBuffer_->SetPixelFormat(pf24bit);
  mask_.AllocateBits(current_->GetWidth(), current_->GetHeight(), maskDepth_);
  SetCursor(kvCursorDefault);
  UnLockUpdate();
}

void TKelvoraView::InitLayers() {
  auto layer = std::make_unique<TKVLayer>(this, true, current_);
  // ownBitmap_ keeps ownership; a layer that owned the bitmap as well would free it a second time.
  layer->OwnsBitmap = false;
  layer->VisibleBox = false;
  layer->Locked = true;
  layers_.push_back(std::move(layer));
  layersCurrent_ = 0;
}

// Teardown runs from users to used: navigator links first, then the transition engine, components
// and timer that call back into the view, and the images last.
TKelvoraView::~TKelvoraView() {
  Destroying();
  SetNavigator(nullptr);
  if (navigatorOf_) navigatorOf_->SetNavigator(nullptr);
  transition_.reset();
  // The slot is emptied before the delete starts, so a Notification raised by the component's
  // destructor finds nothing left to clear.
  delete std::exchange(io_, nullptr);
  delete std::exchange(proc_, nullptr);
  animationTimer_.reset();
  backBuffer_.reset();
  KVDrawDibClose(drawDib_);
  savedSelections_.clear();
  // Layer 0 points at ownBitmap_, which in turn wraps legacy_, so they are released in that order.
  layers_.clear();
  current_ = nullptr;
  ownBitmap_.reset();
  legacy_.reset();
}

TKVLayer* TKelvoraView::GetLayer(int32_t index) const {
  // With 3 layers, 0 to 2 pass while -1 and 3 raise; the check must precede the cast, which would
  // turn -1 into a huge index.
  if (index < 0 || index >= GetLayersCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return layers_[static_cast<size_t>(index)].get();
}

// ---- components ----

namespace {
// Creates the component on first request: owned by the view, attached to it, with its handlers.
template <typename TAttached>
TAttached* Attached(TAttached*& slot, TKelvoraView* view, const TKVProgressEvent& onProgress,
                    const TNotifyEvent& onFinishWork) {
  if (!slot) {
    auto* component = new TAttached(view);
    // Filled before attaching, so a request made during SetAttachedKelvora gets this component
    // instead of creating another.
    slot = component;
    component->SetAttachedKelvora(view);
    component->OnProgress = onProgress;
    component->OnFinishWork = onFinishWork;
  }
  return slot;
}
}  // namespace

TKelvoraIO* TKelvoraView::GetKelvoraIO() { return Attached(io_, this, onProgress_, onFinishWork_); }

TKelvoraProc* TKelvoraView::GetKelvoraProc() { return Attached(proc_, this, onProgress_, onFinishWork_); }

void TKelvoraView::SetOnProgress(TKVProgressEvent handler) {
  // Kept in the view as well, because Attached hands it to a component created later.
  onProgress_ = std::move(handler);
  if (io_) io_->OnProgress = onProgress_;
  if (proc_) proc_->OnProgress = onProgress_;
}

void TKelvoraView::SetOnFinishWork(TNotifyEvent handler) {
  onFinishWork_ = std::move(handler);
  if (io_) io_->OnFinishWork = onFinishWork_;
  if (proc_) proc_->OnFinishWork = onFinishWork_;
}

// Clearing these pointers keeps the destructor from deleting a component twice or calling into a
// navigator that is gone.
void TKelvoraView::Notification(TComponent* component, TOperation operation) {
  TKVView::Notification(component, operation);
  if (operation != opRemove) return;
  // A component freed by someone else is forgotten.
  if (component == io_) io_ = nullptr;
  if (component == proc_) proc_ = nullptr;
  if (component == navigator_) navigator_ = nullptr;
  if (component == navigatorOf_) navigatorOf_ = nullptr;
}

// ---- cursors ----

void TKelvoraView::SetCursor(TCursor value) {
  baseCursor_ = value;
  shownCursor_ = value;
  TControl::SetCursor(value);
}

void TKelvoraView::SetTempCursor(TCursor value) {
  // RestoreCursor comes through here too, so without an owner neither call changes the cursor.
  if (!constructedWithOwner_) return;
  shownCursor_ = value;
  TControl::SetCursor(value);
}

bool TKelvoraView::PaletteChanged(bool) {
  Invalidate();
  return true;
}

// ---- window ----

void TKelvoraView::WindowCreated() {
  TKVView::WindowCreated();
  KVInitViewGlobals();
  KVLoadViewCursors();
  TControl::SetCursor(shownCursor_);  // now that the table holds the view's pictures
  // The timer is null before the constructor creates it and after the destructor drops it.
  if (animationTimer_) animationTimer_->SetHostWindow(AllocatedHandle());
  if (transition_) transition_->Timer().SetHostWindow(AllocatedHandle());
}

void TKelvoraView::WindowDestroying() {
  // Both timers let go of the window before the inherited step handles its destruction, the
  // reverse of WindowCreated.
  if (animationTimer_) animationTimer_->SetHostWindow(nullptr);
  if (transition_) transition_->Timer().SetHostWindow(nullptr);
  TKVView::WindowDestroying();
}

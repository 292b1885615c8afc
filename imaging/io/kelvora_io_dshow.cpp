// The component's video object, pointed at the attached view's window.
#include "imaging/io/direct_show.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_messages.h"

// Creates the video object on first request and directs its notifications at the view's window.
// The object outlives that window, so a recreated window needs the second method to redirect them
// to its new id.
TKVDirectShow* TKelvoraIO::GetDShowParams() {
  if (!dshow_) {
    dshow_ = std::make_unique<TKVDirectShow>();
    if (View()) dshow_->SetNotifyWindow(View()->GetWindowId(), KVM_DSHOWNEWFRAME, KVM_DSHOWEVENT);
  }
  return dshow_.get();
}

void TKelvoraIO::RecreatedTKelvoraViewHandle() {
  if (dshow_ && View() && dshow_->NotifyWindow() != View()->GetWindowId())
    dshow_->SetNotifyWindow(View()->GetWindowId(), KVM_DSHOWNEWFRAME, KVM_DSHOWEVENT);
}

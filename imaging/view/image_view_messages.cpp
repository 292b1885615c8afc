// TKelvoraView: the messages that I/O workers and video sources post to the view.
#include "imaging/view/image_view.h"
#include "imaging/view/view_messages.h"

void TKelvoraView::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case KVM_UPDATE:
      Update();
      return;
    case KVM_IMAGECHANGE:
      ImageChange();
      return;
    case KVM_DSHOWNEWFRAME:
      DShowMessage(message.LParam, OnDShowNewFrame);
      return;
    case KVM_DSHOWEVENT:
      DShowMessage(message.LParam, OnDShowEvent);
      return;
    case KVM_PROGRESS:
      if (const TKVProgressEvent& handler = GetOnProgress()) handler(this, static_cast<int32_t>(message.WParam));
      return;
    case KVM_FINISHWORK:
      if (const TNotifyEvent& handler = GetOnFinishWork()) handler(this);
      return;
    default:
      TKVView::Dispatch(message);
  }
}

void TKelvoraView::DShowMessage(intptr_t lParam, const TNotifyEvent& handler) {
  auto* graph = reinterpret_cast<TKVVideoGraph*>(lParam);
  if (graph && graph->GetGraphCreated() && handler) handler(this);
}

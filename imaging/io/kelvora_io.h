// TKelvoraIO: the I/O component. For now only its attachment to a view and its events.
#pragma once
#include <cstdint>
#include <functional>

#include "imaging/view/view_link.h"
#include "platform/component.h"
#include "platform/events.h"

class TKVView;

using TKVProgressEvent = std::function<void(void* sender, int32_t percent)>;

class TKelvoraIO : public TComponent {
public:
  explicit TKelvoraIO(TComponent* owner = nullptr);
  ~TKelvoraIO() override;

  // Listens to the view's bitmap changes; nullptr detaches. A view that goes is forgotten.
  void SetAttachedKelvora(TKVView* view);
  TKVView* GetAttachedKelvora() const { return link_.View(); }

  TKVProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

private:
  TKVViewLink link_;
};

// TKelvoraProc: the processing component. For now only its attachment to a view, its events and
// the automatic-undo switch.
#pragma once
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_link.h"
#include "platform/component.h"
#include "platform/events.h"

class TKVView;

class TKelvoraProc : public TComponent {
public:
  explicit TKelvoraProc(TComponent* owner = nullptr);
  ~TKelvoraProc() override;

  // Listens to the view's bitmap changes; nullptr detaches. A view that goes is forgotten.
  void SetAttachedKelvora(TKVView* view);
  TKVView* GetAttachedKelvora() const { return link_.View(); }

  TKVProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  // Each operation first saves the image as the newest undo entry.
  bool AutoUndo = false;

private:
  TKVViewLink link_;
};

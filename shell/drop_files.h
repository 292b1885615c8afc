// The dropped files component: a windowed control accepts local files dragged onto it; their
// names and the drop point are collected and reported.
#pragma once
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics_types.h"
#include "platform/string_list.h"
#include "shell/st_component.h"

class QObject;
class QWidget;
class TComponent;

using TStDropFilesEvent = std::function<void(void* sender, TPoint point)>;

class TStCustomDropFiles : public TCbComponent {
public:
  explicit TStCustomDropFiles(TComponent* owner = nullptr);
  ~TStCustomDropFiles() override;

  // After the form is read: hooks a pending target, takes the owner when there is none, and
  // applies Active.
  void Loaded();

  bool GetActive() const { return active_; }
  void SetActive(bool value);
  TComponent* GetDropTarget() const { return dropTarget_; }
  // The old target stops accepting drops; the new one accepts them while Active.
  void SetDropTarget(TComponent* value);

  int32_t DroppedCount = 0;
  TStringList DroppedFiles;
  TStringList* FilesTarget = nullptr;  // not owned
  TStDropFilesEvent OnDropFiles;
  bool HookPending() const { return hookPending_; }
  bool Hooked() const { return filter_ != nullptr; }

protected:
  virtual void DoDropFiles(TPoint point);

private:
  class TFilter;
  class TTargetWatch;
  friend class TFilter;
  friend class TTargetWatch;

  void HookTarget();
  void UnhookTarget();
  // The target's own destruction.
  void TargetRemoved();
  void DragAcceptFiles(TComponent* target, bool accept);
  // The drop's local files; true when it carried any.
  bool HandleDrop(const class QMimeData* data, TPoint point);

  TComponent* owner_;
  bool active_ = true;
  TComponent* dropTarget_ = nullptr;
  bool hookPending_ = false;
  QPointer<QWidget> hookedWindow_;
  std::unique_ptr<TFilter> filter_;
  std::unique_ptr<TTargetWatch> watch_;
};

class TStDropFiles : public TStCustomDropFiles {
public:
  using TStCustomDropFiles::TStCustomDropFiles;
};

// Whether a drag carries at least one local file.
bool HasLocalFiles(const class QMimeData* data);

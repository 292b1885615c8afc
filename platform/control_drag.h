// The drag of one control onto another inside the program: one at a time, on the GUI thread.
#pragma once
#include <QPoint>
#include <cstdint>
#include <memory>

class TControl;

class TDragSession {
public:
  // A drag of source; immediate starts it, otherwise it starts once the mouse has moved
  // threshold pixels from where it is now.
  static void Begin(TControl* source, bool immediate, int32_t threshold);
  // Drops on the target that accepts, or cancels.
  static void End(bool drop);
  // Forgets a control that is going away.
  static void Forget(TControl* control);
  static bool Pending(const TControl* source);
  static bool Active(const TControl* source);
  // A mouse move of the source's window: starts a pending drag past the threshold and follows the
  // mouse over the targets. False when no drag of source runs.
  static bool MouseMoved(TControl* source, const QPoint& screenPos);

private:
  static void Start();
  static void Over(const QPoint& screenPos);
  static void Reset();
};

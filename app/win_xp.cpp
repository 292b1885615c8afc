/*
 * Checks at construction that the owner already has a top-level window and holds no other TWinXP;
 * a null owner fails the first check.
 */
#include "app/win_xp.h"

#include <QWidget>

#include "platform/exceptions.h"

namespace {
bool IsForm(const TComponent* component) {
  const QWidget* window = component ? component->AllocatedHandle() : nullptr;
  return window && window->isWindow();
}
}  // namespace

TWinXP::TWinXP(TComponent* owner) : TComponent(owner) {
  if (!IsForm(owner)) throw Exception("Control parent must be a form!");
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* other = owner->Components(i);
    // The base constructor may already have listed this object under its owner.
    if (other != this && dynamic_cast<TWinXP*>(other)) throw Exception("Only one instance of TWinXP allowed on form");
  }
}

// TWinXP: the theme component of the main window. It has no behaviour; it only insists on being
// owned by a form, once.
#pragma once
#include "platform/component.h"

class TWinXP : public TComponent {
public:
  // Raises Exception unless owner is a form without another TWinXP.
  explicit TWinXP(TComponent* owner);
};

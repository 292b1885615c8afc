// Test stand-in for a windowed control: its window (a QWidget) exists only once asked for.
#pragma once
#include <QWidget>
#include <memory>

#include "platform/component.h"

class TTestWindowedControl : public TComponent {
public:
  using TComponent::TComponent;

  bool IsWindowedControl() const override { return true; }
  QWidget* AllocatedHandle() const override { return window_.get(); }

  // Creates the window on first use, as a control given a parent would.
  QWidget* HandleNeeded() {
    if (!window_) window_ = std::make_unique<QWidget>();
    return window_.get();
  }

private:
  std::unique_ptr<QWidget> window_;
};

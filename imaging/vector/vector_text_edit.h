// TKVEdit: the single-line editor that the vector view lays over a text object while it is edited.
#pragma once
#include "platform/edit.h"

class TKVEdit : public TEdit {
public:
  using TEdit::TEdit;

protected:
  // Tab and the navigation keys stay in the edit; their KeyUp runs at once.
  bool WantSpecialKey(uint16_t key, TShiftState shift) override;
  // Tab is dropped, and so is a character that Windows-1252 cannot hold.
  void KeyPress(char32_t& key) override;
};

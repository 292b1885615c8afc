/*
 * Checks the translation of Qt keys, modifiers and mouse buttons into virtual-key codes,
 * shift-state sets and button names. A key's code can depend on its modifiers, so each row of the
 * key table gives both.
 */
#include "platform/key_codes.h"

#include <gtest/gtest.h>

TEST(KeyCodes, QtKeysMapToVirtualKeys) {
  struct Case {
    int qt;
    Qt::KeyboardModifiers modifiers;
    uint16_t vk;
  };
  // The keypad modifier selects the numpad codes for digits and plus, so 7 gives VK_NUMPAD0 + 7,
  // while Down and Enter keep their ordinary codes. Shift+1 arrives from Qt as Key_Exclam and must
  // still give '1'. An unknown key gives 0.
  const Case cases[] = {
      {Qt::Key_A, Qt::NoModifier, 'A'},          {Qt::Key_Z, Qt::ShiftModifier, 'Z'},
      {Qt::Key_0, Qt::NoModifier, '0'},          {Qt::Key_7, Qt::KeypadModifier, VK_NUMPAD0 + 7},
      {Qt::Key_Plus, Qt::KeypadModifier, VK_ADD}, {Qt::Key_Plus, Qt::NoModifier, VK_OEM_PLUS},
      {Qt::Key_Exclam, Qt::ShiftModifier, '1'},  {Qt::Key_F1, Qt::NoModifier, VK_F1},
      {Qt::Key_F12, Qt::NoModifier, VK_F1 + 11}, {Qt::Key_PageUp, Qt::NoModifier, VK_PRIOR},
      {Qt::Key_PageDown, Qt::NoModifier, VK_NEXT}, {Qt::Key_Left, Qt::NoModifier, VK_LEFT},
      {Qt::Key_Down, Qt::KeypadModifier, VK_DOWN}, {Qt::Key_Return, Qt::NoModifier, VK_RETURN},
      {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN}, {Qt::Key_Escape, Qt::NoModifier, VK_ESCAPE},
      {Qt::Key_Shift, Qt::ShiftModifier, VK_SHIFT}, {Qt::Key_Control, Qt::NoModifier, VK_CONTROL},
      {Qt::Key_Delete, Qt::NoModifier, VK_DELETE}, {Qt::Key_Space, Qt::NoModifier, VK_SPACE},
      {Qt::Key_unknown, Qt::NoModifier, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromQt(c.qt, c.modifiers), c.vk) << std::hex << c.qt;
}

// Modifiers and held buttons go into one set, whereas MouseButtonFromQt names a single button.
TEST(KeyCodes, ShiftStateComesFromModifiersAndButtons) {
  EXPECT_EQ(ShiftStateFromQt(Qt::NoModifier, Qt::NoButton), TShiftState{});
  EXPECT_EQ(ShiftStateFromQt(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, Qt::NoButton),
            (TShiftState{ssShift, ssCtrl, ssAlt}));
  EXPECT_EQ(ShiftStateFromQt(Qt::NoModifier, Qt::LeftButton | Qt::RightButton | Qt::MiddleButton),
            (TShiftState{ssLeft, ssRight, ssMiddle}));
  EXPECT_EQ(MouseButtonFromQt(Qt::RightButton), mbRight);
  EXPECT_EQ(MouseButtonFromQt(Qt::MiddleButton), mbMiddle);
  EXPECT_EQ(MouseButtonFromQt(Qt::LeftButton), mbLeft);
}

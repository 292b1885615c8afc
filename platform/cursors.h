// The screen's cursor table: standard cursors (negative indexes) and pictures registered by index.
// GUI thread only: cursors are window-system objects.
#pragma once
#include <QCursor>
#include <cstdint>
#include <string>
#include <vector>

using TCursor = int16_t;

constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

void SetScreenCursor(TCursor index, const QCursor& cursor);
bool HasScreenCursor(TCursor index);
// The registered cursor, the standard shape of a standard index, else the arrow.
QCursor ScreenCursor(TCursor index);

// A cursor from a picture written as text rows: '#' black, '.' white, anything else transparent.
QCursor CursorFromText(const std::vector<std::string>& rows, int hotX, int hotY);

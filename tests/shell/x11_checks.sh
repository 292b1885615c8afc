#!/bin/sh
# Runs the shell checks that need a real X server: first on the bare server (no tray), then
# with an XEmbed tray when trayer is there.
# Usage (ctest does this): xvfb-run -a -s "-screen 0 1024x768x24" sh x11_checks.sh <test_shell>
unset DBUS_SESSION_BUS_ADDRESS  # the tray is the XEmbed one, not a bus service
export QT_QPA_PLATFORM=xcb
"$1" --gtest_filter='TrayIconWithoutTray*' || exit 1
tray=""
if command -v trayer >/dev/null 2>&1; then
  trayer --edge top --align right --widthtype pixel --width 120 --height 28 --SetDockType false --SetPartialStrut false &
  tray=$!
  sleep 1
fi
"$1" --gtest_filter='*OnX11*'
rc=$?
[ -n "$tray" ] && kill "$tray"
exit $rc

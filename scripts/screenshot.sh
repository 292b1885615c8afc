#!/bin/bash
# Pictures of the window and its dialogs in Russian, for a person to look at for cut texts
# (the test that makes them also fails on a label or button narrower than its text); the
# brightness and resize dialogs are taken over the full view, as the whole screen.
# Usage: scripts/screenshot.sh   (after `make test` has built build/asan); pictures in build/screenshots/
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
exe=$repo/build/asan/tests/test_app
[[ -x $exe ]] || { echo "screenshot: build the tests first (make test)" >&2; exit 1; }
export BRELLWICK_SCREENSHOTS=$repo/build/screenshots QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS=suppressions=$repo/tests/support/lsan.supp
xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" --gtest_filter='ScreenshotsOnX11.*'
ls "$BRELLWICK_SCREENSHOTS"/russian-*.png

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use.
# Does nothing (no network) when all of them are already installed.
set -euo pipefail

packages=(
  # build
  make g++ cmake ninja-build ccache pkg-config
  qt6-base-dev
  # the icon engine that draws the theme's SVG tool-bar icons
  libqt6svg6
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev liblcms2-dev libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libmagic-dev
  # tests: an X server, fonts, locales, icon theme and desktop folders
  xvfb xauth fonts-dejavu-core fonts-liberation2 locales
  xdotool trayer
  adwaita-icon-theme trash-cli xdg-user-dirs
  # reference tools that make and check fixtures and that the benchmarks run
  imagemagick netpbm pngcheck python3-pil python3-numpy libjpeg-turbo-progs libimage-exiftool-perl
  liblcms2-utils libvips-tools giflib-tools gifsicle libtiff-tools icoutils exiv2 exiftran
  qpdf poppler-utils ghostscript libopenjp2-tools
  ffmpeg
  # metafile references: WMF through ImageMagick's WMF coder, EMF through SVG; wmf2gd for the bench
  libwmf-bin libmagickcore-6.q16-6-extra emf2svg librsvg2-bin
  libglib2.0-bin
  gmic
  # scanners: the library, and scanimage that checks the scans of the test backend
  libsane-dev sane-utils
  # used by the tests themselves
  xxd
  # moves from a card image with whole-second times, saved meanwhile by real editors
  e2fsprogs vim ed
  # compiles the Pascal source that an image saved as text becomes
  fp-compiler
  # screen capture reads the X server through xcb
  libxcb1-dev
  # the first-run script drives the program on a desktop
  xdotool openbox
  # the file associations of the viewer
  xdg-utils desktop-file-utils
  # profiling the benchmarks
  linux-perf
  # the start-up benchmark: screen grabs of the virtual display, and the reference viewer
  x11-apps qimgv
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "install-deps.sh: missing packages (${missing[*]}); run as root or install sudo" >&2
  exit 1
fi

echo "install-deps.sh: installing ${missing[*]}"
"${run[@]}" apt-get update
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"

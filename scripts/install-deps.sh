#!/bin/sh
# Installs every Debian package the build, the tests and the program need.
set -eu
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    build-essential cmake pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libqcustomplot-dev \
    qt6-charts-dev libqt6opengl6-dev \
    fonts-ipafont-gothic \
    xvfb xauth xdotool x11-utils imagemagick \
    at-spi2-core python3-pyatspi gir1.2-atspi-2.0 dbus-x11 python3-xlib \
    clang libclang-rt-dev \
    dpkg-dev file locales
# The analysis window plots with QCustomPlot; Qt Charts only builds into the
# analysis benchmark, which compares the two.
# Tests check that a locale with a decimal comma changes nothing.
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

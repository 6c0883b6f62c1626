#!/bin/sh
# Checks that the build tools are here: cmake, a C++20 compiler, GoogleTest and strace
# (for the kill test). As root it installs what is missing with apt-get; otherwise it
# says what to install.
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
[ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
  exit $?
fi
echo "Missing:$missing"
echo "Install them first, for example: sudo apt-get install$missing"
exit 1

#!/bin/sh
# Checks that the build tools are here: cmake, a C++20 compiler, make, GoogleTest and
# Python 3 (the sample tools), strace for the kill test and faketime for the whole-run
# tests' clock. As root it installs what is missing with apt-get; otherwise it says what
# to install. Without strace the kill test is skipped; without faketime the whole-run
# tests run on the real clock (and fail if midnight comes while they run) and their
# midnight pass is skipped; everything else is needed.
missing=""
optional=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
[ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
command -v strace >/dev/null 2>&1 || optional="$optional strace"
command -v faketime >/dev/null 2>&1 || optional="$optional faketime"
[ -z "$missing$optional" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing$optional"
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing $optional
  exit $?
fi
if [ -n "$optional" ]; then
  echo "Not installed:$optional (without strace the kill test is skipped, without faketime the whole-run"
  echo "tests run on the real clock: sudo apt-get install$optional)"
fi
[ -z "$missing" ] && exit 0
echo "Missing:$missing"
echo "Install them first, for example: sudo apt-get install$missing"
exit 1

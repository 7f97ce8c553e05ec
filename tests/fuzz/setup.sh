#!/usr/bin/env bash
# Installs AFL++ from Debian's packages when it is not there yet.
set -eu
if command -v afl-fuzz > /dev/null && command -v afl-clang-fast++ > /dev/null; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq afl++

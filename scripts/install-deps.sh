#!/usr/bin/env bash
# Installs the system packages the build needs beyond a C++ compiler, CMake
# and GoogleTest: htslib (for vendalor-import and vendalor-assoc's export),
# pkg-config (to find it), and bcftools, with which the tests read the
# exported local ancestry back; and Open MPI, with which vendalor can also
# run as the ranks of an MPI job (and the tests run it so).
# Safe to run again: packages already installed are left alone, and nothing
# asks a question.
set -euo pipefail

packages=(libhts-dev pkg-config bcftools libopenmpi-dev openmpi-bin)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: ${packages[*]} already installed"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
${as_root[@]+"${as_root[@]}"} apt-get update -q
${as_root[@]+"${as_root[@]}"} apt-get install -y -q --no-install-recommends "${missing[@]}"

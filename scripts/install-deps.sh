#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Quorel need.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    juce-modules-source            # JUCE 7.0.5 modules with the VST3 SDK, found by CMake as JUCE
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libfreetype-dev libfontconfig-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
    libxcursor-dev libxcomposite-dev libasound2-dev libgl-dev
    libgtest-dev libbenchmark-dev  # tests and benchmark
    xvfb xauth                     # a virtual display for the editor tests
    clang-22 libclang-rt-22-dev    # RealtimeSanitizer build of the host-path test
    llvm-22                        # llvm-symbolizer-22, names the functions in its reports
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"

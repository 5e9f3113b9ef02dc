#!/usr/bin/env bash
# One command on a fresh Debian 12 machine: install the dependencies, build the plug-in in
# Release and install Quorel.vst3 into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --parallel "$(nproc)"

bundle=build/release/Quorel_artefacts/Release/VST3/Quorel.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Quorel.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Quorel.vst3"

#!/bin/sh
# Adds the programs of this folder to the desktop's application menu (for this user only):
# copies the desktop entries to ~/.local/share/applications with this folder's paths.
# Run it again after moving the folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
for program in fwrodedadire Ser_52813_Update; do
    sed -e "s|^Exec=.*|Exec=\"$here/$program\"|" -e "s|^Icon=.*|Icon=$here/icons/$program.png|" \
        "$here/$program.desktop" >"$apps/$program.desktop"
    echo "Added $apps/$program.desktop"
done

#!/usr/bin/env bash
# Run by makensis on the uninstaller it has just made (!uninstfinalize in NSIS.template.in):
# gives it version information of its own (NSIS writes it from the setup's stub, with the
# setup's description and file name), then signs it like the setup (sign.sh).
#   finalize-uninstaller.sh <Uninstall.exe> <description> <file name> <internal name>
set -euo pipefail
here=$(dirname "$0")
python3 "$here/version_info.py" "$1" "FileDescription=$2" "OriginalFilename=$3" "InternalName=$4"
exec "$here/sign.sh" "$1"

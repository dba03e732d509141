#!/usr/bin/env bash
# Runs a program of the Windows build under wine64; CTest's emulator for the cross build.
#   wine-run.sh <wine prefix folder> <program.exe> [arguments...]
# The prefix is private to the build folder and made on first use (once, under a lock). The
# Qt programs draw with the `windows` platform plugin on an X display; without DISPLAY the
# run gets a virtual one of its own (xvfb-run). Wine passes Unix QT_* variables to the
# program only as WINEQT_*.
# With the prefix alone it only makes the prefix.
set -euo pipefail
prefix=$1
shift

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$prefix" "$@"
fi

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No dialogs offering to install Mono or Gecko; no Linux menu entries for the Start-menu
# entries that the setup program makes. Wine separates the entries of this list with ";"
# (a "," joins the names of one entry: with "mscoree,mshtml=,winemenubuilder.exe=d" the
# menu builder is not disabled and every run writes into ~/.local/share and ~/.config/menus).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/.made" ]; then
        echo "Making the Wine prefix $prefix (once)" >&2
        "$wine" wineboot -i >/dev/null 2>&1 || true
        # Windows not managed by an X window manager: under a bare virtual display every
        # hidden window would otherwise wait 2 s for a window manager's answer.
        "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
        # The registry is written when the prefix's server ends.
        "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
        [ -f "$prefix/system.reg" ] || { echo "wine-run.sh: could not make $prefix" >&2; exit 1; }
        touch "$prefix/.made"
    fi
) 9>"$prefix.lock"

[ $# -eq 0 ] && exit 0

# dpiawareness=0: Wine lacks the per-monitor DPI calls that Qt would otherwise complain about.
export WINEQT_QPA_PLATFORM=windows:dpiawareness=0 WINEQT_FORCE_STDERR_LOGGING=1
exec "$wine" "$@"

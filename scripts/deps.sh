#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need; does nothing when
# they are all there. Works as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    clang libclang-rt-dev
    xvfb xauth fonts-dejavu-core
    # The Windows build and its tests: the mingw-w64 cross compiler (posix threads), Wine to
    # run the .exe, xz to unpack the Qt kit, NSIS for the setup program.
    g++-mingw-w64-x86-64-posix wine64 wine xz-utils nsis
    # A virtual null-modem pair for the simulated gateway on a serial port (--port).
    socat
    # Signing the Windows programs and setup (Authenticode), and the signing test's
    # throw-away certificate.
    osslsigncode openssl
    # The uninstaller's own version information (packaging/windows/version_info.py).
    python3
    # The licence texts shipped in the packages (LICENSES): Debian's copies.
    base-files libqt6core6 libqt6serialport6 gcc-mingw-w64-base mingw-w64-common
    # The package tests: setsid, pgrep.
    util-linux procps
    # The plant record: Qt's ODBC driver over unixODBC, and the PostgreSQL server and its
    # ODBC driver that the database tests start a throw-away cluster of.
    libqt6sql6-odbc unixodbc odbc-postgresql postgresql
)
if [ "${1:-}" = "--with-tools" ]; then
    packages+=(imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

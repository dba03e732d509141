#!/usr/bin/env bash
# Signs Windows programs in place with an Authenticode signature (SHA-256, osslsigncode),
# when the environment names a code-signing certificate:
#   GATEWAY_SIGN_PKCS12         the PKCS#12 file with the certificate and its private key
#   GATEWAY_SIGN_PASSWORD       its password (given through the environment only, never kept
#                               in a file of the repository; osslsigncode reads it from a
#                               temporary file only this user may read, deleted at the end, so
#                               that it shows in no process list)
#   GATEWAY_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (optional): the signature
#                               then stays valid after the certificate has expired
# Without GATEWAY_SIGN_PKCS12 it signs nothing and exits 0 (the packaging step says so once).
#   sign.sh <file>...
set -euo pipefail

[ -n "${GATEWAY_SIGN_PKCS12:-}" ] || exit 0
if [ ! -f "$GATEWAY_SIGN_PKCS12" ]; then
    echo "sign.sh: the certificate file $GATEWAY_SIGN_PKCS12 (GATEWAY_SIGN_PKCS12) does not exist" >&2
    exit 1
fi
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is missing (scripts/deps.sh installs it)" >&2; exit 1; }

umask 077
password_file=$(mktemp)
trap 'rm -f "$password_file"' EXIT
printf '%s' "${GATEWAY_SIGN_PASSWORD:-}" >"$password_file"

timestamp=()
if [ -n "${GATEWAY_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$GATEWAY_SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
    # The signed copy is made beside the file in a folder of its own (osslsigncode writes
    # only a new file), then replaces it.
    work=$(mktemp -d "$file.signing.XXXXXX")
    if ! osslsigncode sign -pkcs12 "$GATEWAY_SIGN_PKCS12" -readpass "$password_file" -h sha256 \
            -n "Gateway Tools" "${timestamp[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        rm -rf "$work"
        echo "sign.sh: could not sign $file (certificate $GATEWAY_SIGN_PKCS12)" >&2
        exit 1
    fi
    chmod --reference="$file" "$work/signed"
    mv -f "$work/signed" "$file"
    rm -rf "$work"
    echo "Signed $file"
done

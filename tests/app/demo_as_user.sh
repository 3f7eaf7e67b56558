#!/bin/sh
# Runs the README's demo as an ordinary user. The suite runs as root on CI,
# where the demo would never meet a folder it may not write, so there it
# runs under uid 65534 with a home and temporary folder of its own.
set -eu
demo="$1"
program="$2"
if [ "$(id -u)" -ne 0 ]; then
    echo "Not root: the demo test already runs as an ordinary user."
    exit 77
fi
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$program"; then
    echo "uid 65534 cannot reach $program; the build must be readable by others."
    exit 77
fi
own=$(mktemp -d "${TMPDIR:-/tmp}/vnx-demo-user.XXXXXX")
trap 'rm -rf "$own"' EXIT
mkdir -m 0700 "$own/runtime"
chown -R 65534:65534 "$own"
setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$own" TMPDIR="$own" XDG_RUNTIME_DIR="$own/runtime" "$demo"

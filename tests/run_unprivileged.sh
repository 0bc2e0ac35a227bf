#!/bin/sh
# Runs the permission cases (*AsUser*) of the unit tests as user "nobody" when
# the suite runs as root, since root ignores file permissions. The binary is
# copied where that user can reach it, whatever the checkout's permissions.
# A test that skips as root fails unless its name holds "AsUser", and the test
# command checks that each test skipped as root passed here.
set -eu
binary=$1
if [ "$(id -u)" != 0 ]; then
  echo "not root: the permission cases ran in the main pass"
  exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$binary" "$dir/"
chmod 755 "$dir" "$dir/$(basename "$binary")"
cd "$dir"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$dir/$(basename "$binary")" --gtest_filter='*AsUser*'

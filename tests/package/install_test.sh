#!/bin/sh
# Installs the build into a temporary prefix and makes the Debian package, and checks that
# both hold the program, its manual page, its README and the emulation files where a user
# looks for them.
# Usage: install_test.sh BUILD-DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || fail "cmake --install failed"
for file in bin/quorvel share/man/man1/quorvel.1 share/quorvel/README.md \
  share/quorvel/emulations/ansi.emu; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install did not make $file"
done
[ -x "$work/prefix/bin/quorvel" ] || fail "bin/quorvel is not executable"
"$work/prefix/bin/quorvel" --version | grep -q '^QUORVEL 2.4B2' || fail "the installed binary does not run"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/quorvel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/quorvel ./usr/share/man/man1/quorvel.1 ./usr/share/quorvel/README.md \
  ./usr/share/quorvel/emulations/ansi.emu; do
  echo "$contents" | grep -q " $file\$" || fail "the package lacks $file:
$contents"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libncursesw6 libtelnet2 libstdc++6; do
  echo "$depends" | grep -q "$library" || fail "the package does not depend on $library: $depends"
done
echo "install_test: $(basename "$deb") holds the program, the manual page, the README and the emulation files"

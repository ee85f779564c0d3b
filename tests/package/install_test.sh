#!/bin/sh
# Installs the build into a temporary prefix and makes the Debian package, and checks that
# both hold the program, its manual pages, its README and the emulation files where a user
# looks for them.
# Usage: install_test.sh BUILD-DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || fail "cmake --install failed"
for file in bin/quorvel share/man/man1/quorvel.1 share/man/man7/quorvel-script.7 \
  share/quorvel/README.md share/quorvel/quorvel-script.md share/quorvel/emulations/ansi.emu; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install did not make $file"
done
[ -x "$work/prefix/bin/quorvel" ] || fail "bin/quorvel is not executable"
version=$("$work/prefix/bin/quorvel" --version | sed -n 's/^QUORVEL \([^ ]*\) (build .*/\1/p')
[ -n "$version" ] || fail "the installed binary does not run"
# The version is the build's; the manual page, written by hand, must say the same.
head -n 1 "$work/prefix/share/man/man1/quorvel.1" | grep -qF "\"QUORVEL $version\"" ||
  fail "the manual page's .TH line does not say QUORVEL $version"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/quorvel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
debian_version=$(echo "$version" | sed 's/^\([0-9.]*\)\([A-Za-z]\)/\1~\2/' | tr 'A-Z' 'a-z')
[ "$(dpkg-deb -f "$deb" Version)" = "$debian_version" ] ||
  fail "the package's version is $(dpkg-deb -f "$deb" Version), not $debian_version"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/quorvel ./usr/share/man/man1/quorvel.1 ./usr/share/man/man7/quorvel-script.7 \
  ./usr/share/quorvel/README.md ./usr/share/quorvel/quorvel-script.md \
  ./usr/share/quorvel/emulations/ansi.emu; do
  echo "$contents" | grep -q " $file\$" || fail "the package lacks $file:
$contents"
done
# Every shared library the binary names must come from a package the .deb depends on (the
# C++ runtime is in the binary, unless a sanitizer build needs the shared one).
depends=$(dpkg-deb -f "$deb" Depends)
needed=$(readelf -d "$work/prefix/bin/quorvel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no shared libraries in the binary"
for library in $needed; do
  case $library in
    libc.so.* | libm.so.* | ld-linux*) package=libc6 ;;
    libncursesw.so.6) package=libncursesw6 ;;
    libtinfo.so.6) package=libtinfo6 ;;
    libtelnet.so.2) package=libtelnet2 ;;
    libcrypt.so.1) package=libcrypt1 ;;
    libstdc++.so.6) package=libstdc++6 ;;
    libgcc_s.so.1) package=libgcc-s1 ;;
    lib*san.so.*) continue ;;  # a sanitizer build's runtime: such a package is never shipped
    *) fail "the binary links $library, which the package's Depends does not name: $depends" ;;
  esac
  echo "$depends" | grep -q "\(^\|, \)$package\( \|,\|\$\)" ||
    fail "the binary links $library but the package does not depend on $package: $depends"
done
echo "install_test: $(basename "$deb") holds the program, the manual pages, the README and the emulation files"

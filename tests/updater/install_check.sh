#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds its .deb; checks what lands where.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
[ -x "$prefix/lib/pexilo/vintrel" ] || fail "lib/pexilo/vintrel is not an installed program"
[ -x "$prefix/bin/pexilo-ua" ] || fail "bin/pexilo-ua is not an installed program"
[ -f "$prefix/share/applications/pexilo.desktop" ] || fail "no desktop entry"
grep -qx 'Exec=pexilo' "$prefix/share/applications/pexilo.desktop" || fail "the desktop entry does not start pexilo"
grep -qx 'Icon=pexilo' "$prefix/share/applications/pexilo.desktop" || fail "the desktop entry names another icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/pexilo.svg" ] || fail "no icon"
[ -x "$prefix/lib/pexilo/pexilo" ] || fail "lib/pexilo/pexilo is not an installed program"
[ -f "$prefix/lib/pexilo/ResGallery.rcc" ] || fail "no resource gallery beside the program"
[ -f "$prefix/lib/pexilo/res/busy.wav" ] || fail "no busy tone beside the program"
[ "$(readlink "$prefix/bin/pexilo")" = "../lib/pexilo/pexilo" ] || fail "bin/pexilo does not lead to the program folder"
# Nothing outside the prefix, nothing absolute in it.
if grep -v "$prefix" "$work/install.log" | grep -q 'Installing:'; then fail "installed outside the prefix"; fi

# The installed updater runs from its folder (it refuses bad arguments with status 64).
status=0
"$prefix/lib/pexilo/vintrel" >/dev/null 2>&1 || status=$?
[ "$status" -eq 64 ] || fail "the installed vintrel did not run (status $status)"

# The .deb: the same files under /usr.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log") || {
  cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/lib/pexilo/vintrel ./usr/lib/pexilo/pexilo ./usr/lib/pexilo/ResGallery.rcc ./usr/bin/pexilo-ua ./usr/share/applications/pexilo.desktop \
            ./usr/share/icons/hicolor/scalable/apps/pexilo.svg; do
  grep -q " $path\$" <<< "$contents" || fail "$path is not in the package"
done
grep -q ' ./usr/bin/pexilo -> ../lib/pexilo/pexilo$' <<< "$contents" || fail "the package has no bin/pexilo link"
[ "$(dpkg-deb -f "$deb" Package)" = pexilo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "1.0.109.716" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt"
echo "installed and packaged: $(basename "$deb")"

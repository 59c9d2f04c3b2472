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
[ -f "$prefix/lib/pexilo/pexilo-webview.so" ] || fail "no web page module beside the program"
[ "$(readlink "$prefix/bin/pexilo")" = "../lib/pexilo/pexilo" ] || fail "bin/pexilo does not lead to the program folder"
# Nothing outside the prefix, nothing absolute in it.
if grep -v "$prefix" "$work/install.log" | grep -q 'Installing:'; then fail "installed outside the prefix"; fi

# The installed updater runs from its folder (it refuses bad arguments with status 64).
status=0
"$prefix/lib/pexilo/vintrel" >/dev/null 2>&1 || status=$?
[ "$status" -eq 64 ] || fail "the installed vintrel did not run (status $status)"

# The installed program, started through its link, finds the web page module in its folder when
# the new-user link opens the registration page (the log names the module it loaded). The page
# goes through a proxy on a closed loopback port, so nothing is looked up or sent elsewhere.
home="$work/home"
mkdir "$home"
exec 3> >(QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
          QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --proxy-server=http://127.0.0.1:9" \
          PEXILO_TEST_INPUT=1 exec "$prefix/bin/pexilo" --home "$home" >"$work/pexilo.out" 2>&1)
pexilo=$!
echo "click registerLink" >&3
loaded=0
for _ in $(seq 1 100); do
  grep -q "WebPageModule" "$home/talk.dat" 2>/dev/null && { loaded=1; break; }
  sleep 0.1
done
kill "$pexilo" 2>/dev/null || true
exec 3>&-
wait "$pexilo" 2>/dev/null || true
[ "$loaded" -eq 1 ] || fail "the installed program did not try its web page module"
grep -q "loaded $prefix/lib/pexilo/pexilo-webview.so\$" "$home/talk.dat" || {
  cat "$home/talk.dat" >&2; fail "the installed program did not load its web page module"; }

# The .deb: the same files under /usr.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log") || {
  cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/lib/pexilo/vintrel ./usr/lib/pexilo/pexilo ./usr/lib/pexilo/pexilo-webview.so ./usr/lib/pexilo/ResGallery.rcc ./usr/bin/pexilo-ua ./usr/share/applications/pexilo.desktop \
            ./usr/share/icons/hicolor/scalable/apps/pexilo.svg; do
  grep -q " $path\$" <<< "$contents" || fail "$path is not in the package"
done
grep -q ' ./usr/bin/pexilo -> ../lib/pexilo/pexilo$' <<< "$contents" || fail "the package has no bin/pexilo link"
[ "$(dpkg-deb -f "$deb" Package)" = pexilo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "1.0.109.716" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt"
dpkg-deb -f "$deb" Depends | grep -q 'libavcodec[0-9]' || fail "the package does not depend on FFmpeg, which the program opens for the video"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6webenginewidgets6' || fail "the package does not depend on Qt WebEngine, which the web page module links"
echo "installed and packaged: $(basename "$deb")"

# Sourced by the Wine test scripts, with $wine and $wineserver set: makes a throw-away prefix set
# to Windows 10 and a home folder for it in one temporary folder ($scratch), headless and quiet,
# and removes it on exit after stopping the wineserver, so a run neither reads nor writes the
# user's own Wine setup.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/hallix-wine.XXXXXX")
mkdir "$scratch/prefix" "$scratch/home"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEARCH=win64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
   "$wineserver" -k >/dev/null 2>&1 || true
   rm -rf "$scratch"
}
trap cleanup EXIT

"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
"$wine" winecfg -v win10 >/dev/null 2>&1
"$wineserver" -w

#!/usr/bin/env bash
# Builds json-glib 1.10.6, shared, from the source package of Debian's next release (trixie) into
# PREFIX: for this machine, or with --cross FILE (a meson cross file) for another. meson 1.7 comes
# from the same release, unpacked beside the sources (the system's meson is too old). Both are
# pinned by version and sha256 and fetched once into CACHE (default build/deps/json-glib), through
# a private sources list and private apt state: nothing of the system's apt setup changes and
# nothing is installed. A second run with the same versions and recipe does nothing.
# Usage: build-jsonglib.sh [--cross FILE] PREFIX [CACHE]
set -euo pipefail
shopt -s inherit_errexit
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ] || [ $# -eq 0 ]; then
   sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
   [ $# -gt 0 ] && exit 0 || exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cross=""
if [ "$1" = --cross ]; then
   cross=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
   shift 2
fi
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
cache=$(mkdir -p "${2:-$root/build/deps/json-glib}" && cd "${2:-$root/build/deps/json-glib}" && pwd)

suite=trixie
jsonglib_version=1.10.6+ds-2
jsonglib_orig=json-glib_1.10.6+ds.orig.tar.xz
jsonglib_sha256=597bb833a87a90678f54707a9dd1aa2e011b620a0245f30857fd66afb391deb7
meson_version=1.7.0-1
meson_deb=meson_${meson_version}_all.deb
meson_sha256=e92d04e60e784336883d537755d09b7dcb856809fa318a0931df3898e84ded95

. "$root/scripts/debian-sources.sh"

# The pinned files in $cache/dl, fetched when missing or not as pinned.
fetch() {
   local dl="$cache/dl" apt="$cache/apt"
   if [ "$(cd "$dl" 2>/dev/null && sha256sum "$jsonglib_orig" "$meson_deb" 2>/dev/null | cut -d' ' -f1 | tr '\n' ' ')" = \
        "$jsonglib_sha256 $meson_sha256 " ]; then
      return 0
   fi
   local private=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=-
                  -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User="$(id -un)")
   mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
   write_sources_list deb "$apt/deb.list" "$suite"
   write_sources_list deb-src "$apt/deb-src.list" "$suite"
   cat "$apt/deb.list" "$apt/deb-src.list" >"$apt/sources.list"
   apt-get "${private[@]}" update -q >&2 || echo "Some $suite indexes could not be fetched" >&2
   rm -rf "$dl" && mkdir -p "$dl"
   (cd "$dl" && apt-get "${private[@]}" source -q --download-only "json-glib=$jsonglib_version" >&2 &&
    apt-get "${private[@]}" download -q "meson=$meson_version" >&2)
   local file sum
   for file in "$jsonglib_orig=$jsonglib_sha256" "$meson_deb=$meson_sha256"; do
      sum=$(sha256sum "$dl/${file%=*}" | cut -d' ' -f1)
      if [ "$sum" != "${file#*=}" ]; then
         echo "$dl/${file%=*}: sha256 $sum, pinned ${file#*=}" >&2
         return 1
      fi
   done
}

build() {
   local work="$1" src
   rm -rf "$work" && mkdir -p "$work/meson"
   tar -xf "$cache/dl/$jsonglib_orig" -C "$work"
   dpkg-deb -x "$cache/dl/$meson_deb" "$work/meson"
   src=$(echo "$work"/json-glib-*/)
   local meson=(env PYTHONPATH="$work/meson/usr/lib/python3/dist-packages" python3 "$work/meson/usr/bin/meson")
   local args=(--prefix "$prefix" --libdir lib --buildtype=release --default-library=shared --wrap-mode=nodownload
               -Dintrospection=disabled -Ddocumentation=disabled -Dman=false -Dtests=false -Dconformance=false
               -Dinstalled_tests=false -Dnls=disabled)
   [ -z "$cross" ] || args+=(--cross-file "$cross")
   "${meson[@]}" setup "$work/build" "$src" "${args[@]}" >&2
   ninja -C "$work/build" -j "$(nproc)" >&2
   rm -rf "$prefix/include/json-glib-1.0" "$prefix"/lib/libjson-glib-1.0.* "$prefix"/bin/libjson-glib-1.0-0.dll
   "${meson[@]}" install -C "$work/build" >&2
   mkdir -p "$prefix/share/licenses/json-glib"
   cp "$src/COPYING" "$prefix/share/licenses/json-glib/"
}

key=$({
   echo "$jsonglib_version $jsonglib_sha256 $meson_version $meson_sha256 $prefix"
   [ -z "$cross" ] || cat "$cross"
   declare -f fetch build
} | sha256sum | cut -c1-16)
stamp="$prefix/.hallix-json-glib"
[ "$(cat "$stamp" 2>/dev/null)" = "$key" ] && exit 0

# Builds of several trees may start at once (configuring build/asan and build/rel): one at a time.
exec 9>"$cache/.lock"
flock 9
[ "$(cat "$stamp" 2>/dev/null)" = "$key" ] && exit 0
start=$SECONDS
fetch
fetched=$SECONDS
build "$cache/work-$key"
rm -rf "$cache/work-$key"
echo "$key" >"$stamp"
echo "json-glib $jsonglib_version${cross:+ (cross)}: fetched in $((fetched - start)) s, built in $((SECONDS - fetched)) s into $prefix" >&2

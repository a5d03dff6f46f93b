#!/usr/bin/env bash
# Cross-builds GLib and json-glib for Windows and what they need (pcre2, libffi, zlib), shared, with
# mingw-w64's posix-thread compilers, from Debian's source packages of pinned upstream
# versions (json-glib from Debian's next release, see build_jsonglib), into DIR/prefix (default
# build/win/deps/prefix), and takes the management interface's mi.h and libmi.a from mingw-w64 12
# (see fetch_mingw_mi). A second run with the same versions and recipe does nothing.
# Usage: scripts/build-windows-deps.sh [DIR]     (--help prints this and does nothing else)
#
# The sources come with `apt-get source` through a private sources list and private apt state
# under DIR/apt: deb-src entries for the archives the system's own apt sources name. Nothing of
# the system's apt configuration changes. GLib's libintl is our own (windows/libintl).
set -euo pipefail
shopt -s inherit_errexit
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/win/deps}" && cd "${1:-$root/build/win/deps}" && pwd)
prefix="$out/prefix"
triple=x86_64-w64-mingw32
jobs=$(nproc)

# Source package and upstream version, built in this order.
packages=(zlib=1.2.13 libffi=3.4.4 pcre2=10.42 glib2.0=2.74.6 json-glib=1.10.6 mingw-mi=12.0.0-5)

# mingw-w64 12's binary packages holding mi.h (common) and libmi.a (x86-64-dev), from Debian's
# next release, with their checksums.
mingw_mi_suite=trixie
mingw_mi_debs=(
   mingw-w64-common=97dce5d0d8aff1cade4786ad4ef5078345477a598829afcac2e7f2fbc5399990
   mingw-w64-x86-64-dev=0bf89cf7454cccb49cd2a46a6f7b33896f6ae3a1a2fe33e02c40be6155bbb385
)

# --- the sources ------------------------------------------------------------------------------

. "$root/scripts/debian-sources.sh"

apt_dir="$out/apt"
apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
             -o APT::Sandbox::User="$(id -un)")


# Writes the private sources list and fetches its indexes.
fetch_sources_list() {
   mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
   write_sources_list deb-src "$apt_dir/sources.list" || exit 1
   # An archive of the list that has no source index fails its part of the update; the packages
   # are looked for in what did come.
   apt-get "${apt_private[@]}" update -q >&2 || echo "Some source indexes could not be fetched" >&2
}

# The upstream part of a Debian version: no epoch, no revision, no repack suffix.
upstream_of() {
   local v=${1#*:}
   v=${v%-*}
   v=${v%[.+~]dfsg*}
   echo "$v"
}

# Fetches and unpacks into $out/src/NAME the newest source of the package whose upstream version
# is the pinned one and that the archive delivers (an index may name a version that its pool
# lacks); prints the Debian version taken.
fetch_source() {
   local name=$1 want=$2 version="" v candidates=()
   while read -r v; do
      [ "$(upstream_of "$v")" = "$want" ] && candidates+=("$v")
   done < <(apt-cache "${apt_private[@]}" showsrc "$name" 2>/dev/null | awk '$1 == "Version:" { print $2 }' |
            sort -u)
   local work="$out/src/$name.fetch"
   while read -r v; do
      [ -n "$v" ] || continue
      rm -rf "$work" && mkdir -p "$work"
      if (cd "$work" && apt-get "${apt_private[@]}" source -q --download-only "$name=$v" >&2); then
         version=$v
         break
      fi
      echo "$name $v: not delivered, trying an older revision" >&2
   done < <(for v in "${candidates[@]}"; do echo "$v"; done | sort -r -V)
   if [ -z "$version" ]; then
      echo "$name: no source package of upstream version $want in the archive" >&2
      apt-cache "${apt_private[@]}" showsrc "$name" 2>/dev/null | awk '$1 == "Version:" { print "  found " $2 }' >&2
      return 1
   fi
   local dsc
   dsc=$(ls "$work"/*.dsc)
   dpkg-source --no-check -x "$dsc" "$out/src/$name" >&2
   # The unpacked tree must say the same version as the package.
   local changelog
   changelog=$(dpkg-parsechangelog -l "$out/src/$name/debian/changelog" -S Version)
   if [ "$changelog" != "$version" ] || [ "$(upstream_of "$changelog")" != "$want" ]; then
      echo "$name: unpacked $changelog, wanted $version ($want)" >&2
      return 1
   fi
   rm -rf "$work"
   echo "$version"
}

# mingw-w64 12's mi.h and libmi.a (Debian 12's mingw-w64 has neither) into PREFIX/mingw-mi: the
# packages of version VERSION are downloaded with `apt-get download` through a private list of
# the suite $mingw_mi_suite on the archives the system's apt sources name, checked against the
# pinned checksums and unpacked with dpkg-deb; nothing is installed.
fetch_mingw_mi() {
   local version=$1 dir="$apt_dir/$mingw_mi_suite" entry work deb name sum
   local private=(-o "Dir::Etc::SourceList=$dir/sources.list" -o Dir::Etc::SourceParts=-
                  -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
                  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User="$(id -un)")
   mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
   write_sources_list deb "$dir/sources.list" "$mingw_mi_suite"
   apt-get "${private[@]}" update -q >&2 || echo "Some $mingw_mi_suite indexes could not be fetched" >&2
   work="$out/src/mingw-mi"
   rm -rf "$work" && mkdir -p "$work/root"
   for entry in "${mingw_mi_debs[@]}"; do
      name=${entry%=*}
      (cd "$work" && apt-get "${private[@]}" download -q "$name=$version" >&2)
      deb=$(ls "$work/${name}_"*.deb)
      sum=$(sha256sum "$deb" | cut -d' ' -f1)
      if [ "$sum" != "${entry#*=}" ]; then
         echo "$deb: sha256 $sum, pinned ${entry#*=}" >&2
         return 1
      fi
      dpkg-deb -x "$deb" "$work/root"
   done
   rm -rf "$prefix/mingw-mi"
   mkdir -p "$prefix/mingw-mi/include" "$prefix/mingw-mi/lib"
   cp -L "$work/root/usr/$triple/include/mi.h" "$prefix/mingw-mi/include/"
   cp "$work/root/usr/$triple/lib/libmi.a" "$prefix/mingw-mi/lib/"
   cp "$work/root/usr/share/doc/mingw-w64-common/copyright" "$prefix/mingw-mi/copyright"
}

# The licence texts each package's source carries, copied into PREFIX/share/licenses/NAME/ for
# what ships with the DLLs.
licence_files=(zlib=LICENSE libffi=LICENSE pcre2=LICENCE glib2.0=COPYING)
install_licence() {
   local name=$1 src=$2 entry files="" f
   for entry in "${licence_files[@]}"; do
      [ "${entry%%=*}" = "$name" ] && files=${entry#*=}
   done
   [ -n "$files" ] || return 0
   rm -rf "$prefix/share/licenses/$name"
   mkdir -p "$prefix/share/licenses/$name"
   for f in ${files//,/ }; do
      if [ ! -f "$src/$f" ]; then
         echo "$name: no licence text $f in its source" >&2
         return 1
      fi
      cp "$src/$f" "$prefix/share/licenses/$name/"
   done
}

# --- the builds -------------------------------------------------------------------------------

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
unset PKG_CONFIG_PATH
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"

# Debian's zlib source leaves out zlib's Windows makefiles and resource file: the DLL is built
# here from the library's sources, as those makefiles build it (zlib1.dll, libz.dll.a).
build_zlib() {
   local src=$1 objs=() f
   mkdir -p "$src/build-win" "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
   for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
            inftrees trees uncompr zutil; do
      "$cc" -O2 -DZLIB_DLL -I"$src" -c "$src/$f.c" -o "$src/build-win/$f.o"
      objs+=("$src/build-win/$f.o")
   done
   "$cc" -shared -o "$prefix/bin/zlib1.dll" "${objs[@]}" -Wl,--out-implib,"$prefix/lib/libz.dll.a"
   "$triple-strip" --strip-unneeded "$prefix/bin/zlib1.dll"
   cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
   sed -e "s|@prefix@|$prefix|" -e 's|@exec_prefix@|${prefix}|' -e 's|@libdir@|${exec_prefix}/lib|' \
       -e 's|@sharedlibdir@|${libdir}|' -e 's|@includedir@|${prefix}/include|' \
       -e "s|@VERSION@|$(upstream_of "$2")|" "$src/zlib.pc.in" >"$prefix/lib/pkgconfig/zlib.pc"
}

build_libffi() {
   local src=$1
   mkdir -p "$src/build-win"
   (cd "$src/build-win" && ../configure --host="$triple" --prefix="$prefix" CC="$cc" CXX="$cxx" \
       --enable-shared --disable-static --disable-docs --disable-multi-os-directory >&2 &&
    make -j "$jobs" >&2 && make install >&2)
   # Debian's libffi.pc leaves the library folder to the system's default.
   sed -i -e 's|^Libs: -lffi|Libs: -L${libdir} -lffi|' "$prefix/lib/pkgconfig/libffi.pc"
}

build_pcre2() {
   local src=$1
   cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64.cmake" -DHALLIX_WINDOWS_PREFIX="$prefix" \
         -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF \
         -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF >&2
   cmake --build "$src/build-win" -j "$jobs" >&2
   cmake --install "$src/build-win" >&2
}

# The meson cross file of GLib and json-glib.
write_cross_file() {
   mkdir -p "$out/src"
   cat >"$out/src/cross.ini" <<EOF
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$triple-ar'
strip = '$triple-strip'
windres = '$triple-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'
growing_stack = false
va_val_copy = true
have_c99_vsnprintf = false
have_c99_snprintf = false
have_unix98_printf = false

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

build_glib() {
   local src=$1
   # Our libintl in place of the one GLib would download.
   rm -rf "$src/subprojects/proxy-libintl"
   cp -r "$root/windows/libintl" "$src/subprojects/proxy-libintl"
   cat >"$src/subprojects/proxy-libintl.wrap" <<'EOF'
[wrap-file]
directory = proxy-libintl

[provide]
libintl = intl_dep
intl = intl_dep
EOF
   write_cross_file
   meson setup "$src/build-win" "$src" --cross-file "$out/src/cross.ini" --prefix "$prefix" \
         --libdir lib --buildtype=release --default-library=shared --wrap-mode=nodownload \
         -Dtests=false -Dinstalled_tests=false -Dgtk_doc=false -Dman=false -Dsysprof=disabled \
         -Dlibelf=disabled -Dnls=disabled >&2
   ninja -C "$src/build-win" -j "$jobs" >&2
   meson install -C "$src/build-win" >&2
}

# json-glib 1.10 from Debian's next release (scripts/build-jsonglib.sh), fetched once beside the
# native build's.
build_jsonglib() {
   write_cross_file
   "$root/scripts/build-jsonglib.sh" --cross "$out/src/cross.ini" "$prefix"
}

# Each package is cached by its version and its recipe (how it is fetched and built; for GLib
# also our libintl); a package whose key changed is built again, with every package after it.
builder_of() {
   case $1 in glib2.0) echo build_glib ;; json-glib) echo build_jsonglib ;; mingw-mi) echo fetch_mingw_mi ;;
   *) echo "build_$1" ;; esac
}
package_key() {
   local name=$1 want=$2 build
   build=$(builder_of "$name")
   {
      echo "$name=$want"
      declare -f upstream_of fetch_source "$build" install_licence
      echo "${licence_files[*]}"
      if [ "$name" = mingw-mi ]; then echo "$mingw_mi_suite ${mingw_mi_debs[*]}"; fi
      if [ "$name" = glib2.0 ]; then cat "$root"/windows/libintl/*; fi
      if [ "$name" = json-glib ]; then cat "$root/scripts/build-jsonglib.sh"; fi
   } | sha256sum | cut -c1-16
}
stale=""
for entry in "${packages[@]}"; do
   name=${entry%=*}
   key=$(package_key "$name" "${entry#*=}")
   if [ -z "$stale" ] && [ "$(cat "$prefix/.hallix-deps/$name" 2>/dev/null)" = "$key" ]; then
      continue
   fi
   stale="$stale $entry"
done
if [ -z "$stale" ]; then
   echo "Windows dependencies up to date in $prefix"
   exit 0
fi

. "$root/scripts/deps.sh"
hallix_install_deps mingw-w64 meson ninja-build autoconf automake libtool dpkg-dev make xz-utils
mkdir -p "$prefix/.hallix-deps" "$out/src"
fetch_sources_list

for entry in $stale; do
   name=${entry%=*}
   want=${entry#*=}
   start=$SECONDS
   rm -f "$prefix/.hallix-deps/$name"
   rm -rf "${out:?}/src/$name"
   fetched=$SECONDS
   if [ "$name" = mingw-mi ]; then
      version=$want
      fetch_mingw_mi "$want"
   else
      if [ "$name" = json-glib ]; then
         version=$want           # fetched by build-jsonglib.sh
      else
         version=$(fetch_source "$name" "$want")
      fi
      fetched=$SECONDS
      "$(builder_of "$name")" "$out/src/$name" "$version"
      install_licence "$name" "$out/src/$name"
   fi
   package_key "$name" "$want" >"$prefix/.hallix-deps/$name"
   echo "$name $version: fetched in $((fetched - start)) s, built in $((SECONDS - fetched)) s" >&2
done

# The C++ runtime of the posix-thread compilers, beside GLib's DLLs: what a program built with
# them needs at run time.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
   found=$("$cxx" -print-file-name="$dll")
   if [ ! -f "$found" ]; then
      echo "$cxx does not find $dll" >&2
      exit 1
   fi
   cp "$found" "$prefix/bin/"
done

echo "Windows dependencies built in $prefix in $SECONDS s"

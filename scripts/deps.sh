# Installs the Debian packages the build needs, when any is missing. Sourced by the run scripts:
# Usage: . scripts/deps.sh; hallix_install_deps [EXTRA-PACKAGE...]
# Run by itself (with --help or anything else) it prints this and does nothing else.
if [ "${BASH_SOURCE[0]:-$0}" = "$0" ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi
hallix_install_deps() {
   local wanted="cmake make g++ pkg-config libglib2.0-dev libglib2.0-dev-bin ninja-build python3 xz-utils libhivex-dev libwin-hivex-perl googletest libgtest-dev libbenchmark-dev python3-jsonschema $*"
   local missing=""
   for pkg in $wanted; do
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
   done
   [ -z "$missing" ] && return 0
   echo "Installing:$missing" >&2
   local sudo=""
   if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
   $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
   # shellcheck disable=SC2086
   $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >&2
}

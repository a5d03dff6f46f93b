# Sourced first by every script that starts Wine, with the script's own arguments: runs the
# script again with address randomisation off, which every Wine process it starts inherits.
# Debian's Wine has no preloader to reserve the ranges Wine needs before the system maps the
# loader's heap and libraries, so with randomisation about one start in a few hundred finds one
# taken ("failed to map the shared user data: c0000018", or a DLL that cannot be initialised,
# exit status 66) and dies; with a fixed layout every start gets the same addresses.
if [ -z "${HALLIX_WINE_FIXED_LAYOUT:-}" ]; then
   export HALLIX_WINE_FIXED_LAYOUT=1
   if setarch "$(uname -m)" -R true 2>/dev/null; then
      exec setarch "$(uname -m)" -R "$0" "$@"
   fi
   echo "$(basename "$0"): setarch -R is refused here; Wine runs with a random layout" >&2
fi

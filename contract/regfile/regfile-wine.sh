#!/usr/bin/env bash
# The .reg round trips against Wine's own tools, in a throw-away prefix (wine-prefix.sh):
#  1. regfile_probe.exe writes the probe's keys and values through Wine's registry calls;
#  2. Wine's `regedit /E` and `reg export` export them; each file, loaded into winsim, must
#     give the probe's keys and values (names, types, bytes);
#  3. hallix-sim, given regedit's file with --registry, writes the key back with
#     --export-registry after a run; that file must give them too;
#  4. winsim's export of the probe, imported by Wine's `regedit` over a deleted key and
#     exported again, must give them too.
# Usage: regfile-wine.sh WINE WINESERVER PROBE_EXE CHECK HALLIX_SIM
set -euo pipefail
. "$(dirname "$0")/../wine/fixed-layout.sh"
wine=$1 wineserver=$2 probe=$3 check=$4 sim=$5
key='HKEY_LOCAL_MACHINE\SOFTWARE\Zentrix\RegProbe'

. "$(dirname "$0")/../wine/wine-prefix.sh"
drive="$WINEPREFIX/drive_c"
# Runs a Wine program and waits until the wineserver has written the registry.
run() {
   "$wine" "$@"
   "$wineserver" -w
}

run "$probe"
run regedit /E 'C:\regedit.reg' "$key"
run reg export "$key" 'C:\reg.reg' /y >/dev/null
echo '{"description": "no events: the machine of the registry files alone", "events": []}' >"$scratch/machine.json"
"$sim" --registry "$drive/regedit.reg" --export-registry "$key=$drive/hallix-sim.reg" "$scratch/machine.json" >/dev/null
"$check" export "$drive/winsim.reg"
run reg delete "$key" /f >/dev/null
run regedit /S 'C:\winsim.reg'
run regedit /E 'C:\reimported.reg' "$key"
"$check" compare "$drive/regedit.reg" "$drive/reg.reg" "$drive/hallix-sim.reg" "$drive/reimported.reg"

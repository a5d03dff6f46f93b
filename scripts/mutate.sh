#!/usr/bin/env bash
# Mutation run over the plug-in's own code. Installs what it needs.
# Usage: scripts/mutate.sh [--smoke] [--jobs N] [--work DIR] [FILE...]
#   The workers' folder is build/mutate in the checkout unless --work names another;
#   python3 scripts/mutate/mutate.py --help lists every option. --help prints this and does
#   nothing else.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
hallix_install_deps ccache python3 git
exec python3 "$root/scripts/mutate/mutate.py" "$@"

#!/usr/bin/env bash
# Mutation run over the plug-in's own code: scripts/mutate.sh [--smoke] [--jobs N] [FILE...]
# (scripts/mutate/mutate.py --help lists the options). Installs what it needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
hallix_install_deps ccache python3 git
exec python3 "$root/scripts/mutate/mutate.py" "$@"

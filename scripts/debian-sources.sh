# Debian's archives as the system's own apt sources name them, for fetching through a private
# sources list and private apt state (nothing of the system's apt setup changes). Sourced by
# build-windows-deps.sh and build-jsonglib.sh.
# Usage: . scripts/debian-sources.sh; system_deb_entries
# Run by itself (with --help or anything else) it prints this and does nothing else.
if [ "${BASH_SOURCE[0]:-$0}" = "$0" ]; then
   sed -n '1,5p' "$0" | sed 's/^# \{0,1\}//'
   exit 0
fi

# Prints one line "URI SUITE COMPONENTS... | SIGNED-BY" for each enabled deb entry of the system's
# apt sources, one-line (*.list) and deb822 (*.sources) forms alike.
system_deb_entries() {
   local lists=() sources=()
   [ -f /etc/apt/sources.list ] && lists+=(/etc/apt/sources.list)
   for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
   for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && sources+=("$f"); done
   if [ ${#lists[@]} -gt 0 ]; then
      sed -e 's/#.*//' "${lists[@]}" | awk '
         $1 != "deb" { next }
         {
            signed = ""; i = 2
            if ($2 ~ /^\[/) {
               for (; i <= NF; i++) {
                  if ($i ~ /^\[?signed-by=/) { s = $i; sub(/^\[?signed-by=/, "", s); sub(/\]$/, "", s); signed = s }
                  if ($i ~ /\]$/) { i++; break }
               }
            }
            line = $i " " $(i + 1)
            for (j = i + 2; j <= NF; j++) line = line " " $j
            print line " | " signed
         }'
   fi
   if [ ${#sources[@]} -gt 0 ]; then
      for f in "${sources[@]}"; do sed -e '/^[[:space:]]*#/d' "$f"; echo; done | awk '
         function flush(   n, u, s, i, j, us, ss) {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
               n = split(uris, us, " "); m = split(suites, ss, " ")
               for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print us[i] " " ss[j] " " comps " | " signed
            }
            types = uris = suites = comps = signed = enabled = ""
         }
         /^[ \t]*$/ { flush(); next }
         /^[A-Za-z-]+:/ {
            field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "")
            if (field == "types") types = $0
            else if (field == "uris") uris = $0
            else if (field == "suites") suites = $0
            else if (field == "components") comps = $0
            else if (field == "signed-by") signed = $0
            else if (field == "enabled") enabled = tolower($0)
         }
         END { flush() }'
   fi
}

# Writes to FILE one line of TYPE (deb, deb-src) for each deb entry of the system's apt sources;
# with SUITE, for the entries of a release's own suite alone (not -updates or -security), naming
# SUITE's main in their place. Fails when none is written.
write_sources_list() {
   local type=$1 file=$2 suite=${3:-} entry where signed uri their
   : >"$file"
   while IFS= read -r entry; do
      where=${entry% | *}
      signed=${entry##* | }
      if [ -n "$suite" ]; then
         uri=${where%% *}
         their=${where#* }
         their=${their%% *}
         case $their in *-*|*/*) continue ;; esac
         where="$uri $suite main"
      fi
      if [ -n "$signed" ] && [ "${signed#/}" != "$signed" ]; then
         echo "$type [signed-by=$signed] $where" >>"$file"
      else
         echo "$type $where" >>"$file"
      fi
   done < <(system_deb_entries | sort -u)
   if [ ! -s "$file" ]; then
      echo "No deb entry in the system's apt sources for $file" >&2
      return 1
   fi
}

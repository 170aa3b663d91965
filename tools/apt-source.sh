# Sourced by the scripts that need a Debian archive's address: it is read
# from the machine's own apt sources, never written into the project, so a
# machine on another mirror (or a local one) keeps using it.

# apt_archive_uri SUITE: the first URI of an enabled "deb" source that serves
# SUITE with the component main, from the one-line lists and the deb822
# .sources files alike.
# apt_source_files: the files apt reads its sources from, one a line.
apt_source_files() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ -f "$f" ]; then echo "$f"; fi
  done
}

apt_archive_uri() {
  local suite=$1 files
  mapfile -t files < <(apt_source_files)
  [ ${#files[@]} -gt 0 ] || return 1
  awk -v suite="$suite" '
    function has(list, word,   n, i, a) {
      n = split(list, a, /[ \t]+/)
      for (i = 1; i <= n; i++) if (a[i] == word) return 1
      return 0
    }
    function flush() {
      if (types != "" && has(types, "deb") && has(suites, suite) && has(components, "main") &&
          tolower(enabled) != "no" && uris != "") {
        split(uris, u, /[ \t]+/); print u[1]; found = 1; exit
      }
      types = suites = components = uris = enabled = ""
    }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]*#/) next
      key = tolower($0); sub(/:.*/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") components = value
      else if (key == "enabled") enabled = value
      next
    }
    /^[ \t]*deb[ \t]/ {
      line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
      if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
      n = split(line, f, /[ \t]+/)
      if (n >= 3 && f[2] == suite) {
        for (i = 3; i <= n; i++) if (f[i] == "main") { print f[1]; found = 1; exit }
      }
    }
    END { if (!found) flush(); exit !found }
  ' "${files[@]}"
}

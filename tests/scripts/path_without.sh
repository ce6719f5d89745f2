# Sourced by the tests of the Node.js set-up.

# path_without DIR NAME...: fills DIR with links to every command on PATH but
# the NAMEs, the first of a name on PATH winning as it does there, and prints
# DIR: a PATH on which those commands are missing and every other one is found.
path_without() {
  local dir="$1" i
  shift
  local -a entries
  IFS=: read -ra entries <<<"$PATH"
  mkdir -p "$dir"
  for ((i = ${#entries[@]} - 1; i >= 0; i--)); do
    if [[ "${entries[i]}" == /* && -d "${entries[i]}" ]]; then
      ln -sf "${entries[i]}"/* "$dir"/ 2>/dev/null || true
    fi
  done
  for name in "$@"; do rm -f "$dir/$name"; done
  printf '%s\n' "$dir"
}

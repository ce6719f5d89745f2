#!/usr/bin/env bash
# memcheck_reads.sh VALGRIND PROGRAM [ARGS...]
# Runs PROGRAM under valgrind's memcheck and fails when valgrind saw a read or
# write outside the memory a block was given, or a bad free, anywhere in the
# process (in the libraries too). Leaks and uninitialised values in the
# desktop's libraries are not what this looks for.
set -uo pipefail
valgrind="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$valgrind" --tool=memcheck --leak-check=no --undef-value-errors=no \
  --suppressions="$(dirname "$0")/memcheck.supp" --log-file="$log" "$@"
status=$?
if grep -qE '^==[0-9]+== (Invalid (read|write|free)|Mismatched free)' "$log"; then
  cat "$log" >&2
  exit 1
fi
exit "$status"

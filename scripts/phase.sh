#!/usr/bin/env bash
# Runs one phase of a make target and prints how long it took, on the clock
# and in processor time (user + system, of the phase and every process it
# waited for), whether it passed or not. With QUINTARK_PHASE_LOG set, the
# line is also added to that file; --summary prints the file as a table
# (with a total) and empties it.
#   phase.sh NAME COMMAND...
#   phase.sh --summary
set -uo pipefail
log=${QUINTARK_PHASE_LOG:-}

if [ "${1:-}" = "--summary" ]; then
  [ -n "$log" ] && [ -s "$log" ] || exit 0
  echo "phases (wall s, processor s = user + system):"
  awk -F'\t' '{ printf "  %-28s %6d wall %8.1f processor (%.1f user + %.1f system)  status %s\n", $1, $2, $3 + $4, $3, $4, $5
                wall += $2; user += $3; sys += $4 }
              END { printf "  %-28s %6d wall %8.1f processor (%.1f user + %.1f system)\n", "total", wall, user + sys, user, sys }' "$log"
  : >"$log"
  exit 0
fi

name=$1
shift
# Processor time of waited-for children, in clock ticks, from this shell's own /proc entry.
children_ticks() { awk '{ print $16, $17 }' /proc/$$/stat; }
read -r user0 sys0 < <(children_ticks)
start=$SECONDS
"$@"
status=$?
wall=$((SECONDS - start))
read -r user1 sys1 < <(children_ticks)
hz=$(getconf CLK_TCK)
user=$(awk -v a="$user0" -v b="$user1" -v hz="$hz" 'BEGIN { printf "%.1f", (b - a) / hz }')
sys=$(awk -v a="$sys0" -v b="$sys1" -v hz="$hz" 'BEGIN { printf "%.1f", (b - a) / hz }')
echo "phase $name: $wall s, processor $user s user + $sys s system (status $status)"
if [ -n "$log" ]; then
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$wall" "$user" "$sys" "$status" >>"$log"
fi
exit $status

#!/usr/bin/env bash
# Runs one phase of a make target and prints how long it took, whether it passed or not.
#   phase.sh NAME COMMAND...
set -uo pipefail
name=$1
shift
start=$SECONDS
"$@"
status=$?
echo "phase $name: $((SECONDS - start)) s (status $status)"
exit $status

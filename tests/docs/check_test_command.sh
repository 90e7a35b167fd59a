#!/bin/sh
# The README's command that builds and runs the tests is the one CI runs, byte for
# byte: CI runs its own copy, so the two must not drift apart.
#   check_test_command.sh README.md .ci/run
set -u
readme=$1 ci=$2
commands=$(grep -E '^cmake -S \. -B build && cmake --build build -j && ctest ' "$readme")
if [ -z "$commands" ] || [ "$(printf '%s\n' "$commands" | wc -l)" -ne 1 ]; then
  echo "$readme: expected one command that builds and runs ctest, found:"
  printf '%s\n' "$commands"
  exit 1
fi
if ! grep -qxF -- "$commands" "$ci"; then
  echo "$ci does not run the README's test command:"
  printf '%s\n' "$commands"
  exit 1
fi
echo "CI runs the README's test command: $commands"

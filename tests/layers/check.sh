#!/usr/bin/env bash
# The house's arrows: the virtual PC knows nothing of the door, the device models know
# nothing of POSIX or of the rest of the machine, and the door reaches the machine only
# through platform calls, never through the machine object. Prints each breach and fails.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
breaches=0
breach() {
  echo "layers: $1" >&2
  breaches=$((breaches + 1))
}

door_rooms='session|door|console|serial|game|sharedfile'

while IFS= read -r hit; do
  breach "platform includes a door header: $hit"
done < <(grep -rnE "#include \"($door_rooms)/" platform || true)

# Device models: the C++ standard library and their own room only.
while IFS= read -r hit; do
  breach "platform/hw includes a POSIX or C header: $hit"
done < <(grep -rnE '#include <[^>]+\.h>' platform/hw || true)
while IFS= read -r hit; do
  breach "platform/hw reaches beyond its room: $hit"
done < <(grep -rnE '#include "' platform/hw | grep -vE '#include "platform/hw/' || true)

# Door code calls platform functions; the machine object is the platform's business. The
# entry point alone starts the Linux machine.
for room in session door console serial game sharedfile; do
  while IFS= read -r hit; do
    breach "door code reaches the machine object: $hit"
  done < <(grep -rnE 'TheMachine\(|InstallMachine\(|#include "platform/pc/machine\.h"|#include "platform/host/' "$room" |
             grep -vE '^session/main\.cpp:[0-9]+:#include "platform/host/linux_machine\.h"' || true)
done

# Headers and sources named alike: a source of the platform with a header has its own name's.
for source in $(find platform -name '*.cpp'); do
  header=${source%.cpp}.h
  [ -f "$header" ] || breach "$source has no header of its own name"
done

if [ "$breaches" -ne 0 ]; then
  echo "layers: $breaches breach(es)" >&2
  exit 1
fi
echo "layers: the arrows hold"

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

door_rooms='session|game|console|door|state|serial|sharedfile'

# The door's rooms from the top down: each includes only its own room, the rooms below it and
# the virtual PC, so that no arrow runs back up.
door_order=(session game console door state serial sharedfile)
for ((i = 0; i < ${#door_order[@]}; i++)); do
  room=${door_order[$i]}
  above=$(IFS='|'; echo "${door_order[*]:0:$i}")
  [ -n "$above" ] || continue
  while IFS= read -r hit; do
    breach "$room includes a room above it: $hit"
  done < <(grep -rnE "#include \"($above)/" "$room" || true)
done

# Inside the virtual PC: the device models include only themselves, the machine interface only
# the models, DOS and the BIOS only the machine interface; the Linux host sits on top.
platform_order=(host dos bios pc hw)
for ((i = 0; i < ${#platform_order[@]}; i++)); do
  room=${platform_order[$i]}
  above=$(IFS='|'; echo "${platform_order[*]:0:$i}")
  [ -n "$above" ] || continue
  while IFS= read -r hit; do
    breach "platform/$room includes a room above it: $hit"
  done < <(grep -rnE "#include \"platform/($above)/" "platform/$room" || true)
done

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
for room in session game console door state serial sharedfile; do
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

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_TESTS=OFF
cmake --build build

root="$(pwd)"
tool="$root/build/bin/lumora-tool"
# The viewer keeps its own files (Lumora.ini, UserSkl) in its program folder:
# LUMORA_HOME, else the folder of the executable.
program_dir="$(realpath -m "${LUMORA_HOME:-build/bin}")"
demo="$root/demo"

# Nobody can try the viewer without Vexal data: without any linked data,
# write the demo installation (ignored by git) and link the viewer to it.
if [ ! -d "$demo" ]; then
  "$tool" demo "$demo" --program-dir "$program_dir"
else
  echo "Demo installation: $demo (its users and passwords are listed in README.md)"
fi

# Every command shown can be pasted as it stands: full paths, quoted.
quoted() { local out="" a; for a in "$@"; do out+="$(printf '%q' "$a") "; done; echo "${out% }"; }
show() { echo; echo "\$ $(quoted "$tool" "$@")"; "$tool" "$@" | head -n "${LINES_SHOWN:-8}" || true; }
LINES_SHOWN=7 show info "$demo/Agenda.001/SkSezZas"
LINES_SHOWN=6 show dump "$demo/Agenda.001/SkSezZas" --format csv
LINES_SHOWN=6 show dump "$demo/Agenda.001/SkSezZas" --index 3 --format csv

# The program's main job for now: the levels of a card per permitted warehouse,
# for the administrator (all warehouses) and for the limited configuration.
levels() {
  local password=$1 who=$2
  echo
  echo "\$ LUMORA_HOME=$(printf '%q' "$program_dir") LUMORA_PASSWORD=$(printf '%q' "$password") $(quoted "$tool" levels --data "$demo" --agenda Agenda.001 --card 3)   # $who"
  LUMORA_HOME="$program_dir" LUMORA_PASSWORD="$password" "$tool" levels --data "$demo" --agenda Agenda.001 --card 3 || true
}
levels 'správce' "user with all warehouses"
levels 'prodej' "configuration Prodejna"

# What to do next. The viewer is not built yet: the levels of any other card
# are what the program shows today.
echo
echo "Next: the stock levels of any card (1 to 400) of the demo, as the viewer will show them:"
echo "  LUMORA_HOME=$(printf '%q' "$program_dir") LUMORA_PASSWORD=$(printf '%q' 'správce') $(quoted "$tool" levels --data "$demo" --agenda Agenda.001 --card 12)"
echo "Other users and passwords: README.md; all commands: $(quoted "$tool") --help"

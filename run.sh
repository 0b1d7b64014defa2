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
viewer="$root/build/bin/lumora"
logons() {
  echo "Log on to the demo with one of these passwords (README.md lists the users and their rights):"
  echo "  správce   all warehouses, every right"
  echo "  prodej    configuration Prodejna: warehouses 1 and 3"
  echo "  sklad     configuration Sklad: warehouse 2 of Agenda.002 (may change the agenda)"
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo
  logons
  echo
  echo "\$ $(quoted "$viewer")"
  # The viewer's program folder must be the one the demo was linked from.
  LUMORA_HOME="$program_dir" exec "$viewer"
fi

echo
echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the viewer's window cannot open."
echo "Instead: what it shows, on the command line and as pictures of its window."

show() { echo; echo "\$ $(quoted "$tool" "$@")"; "$tool" "$@" | head -n "${LINES_SHOWN:-8}" || true; }
LINES_SHOWN=7 show info "$demo/Agenda.001/SkSezZas"
LINES_SHOWN=6 show dump "$demo/Agenda.001/SkSezZas" --index 3 --format csv

# The program's main job: the levels of a card per permitted warehouse, for
# the administrator (all warehouses) and for the limited configuration.
levels() {
  local password=$1 who=$2
  echo
  echo "\$ LUMORA_HOME=$(printf '%q' "$program_dir") LUMORA_PASSWORD=$(printf '%q' "$password") $(quoted "$tool" levels --data "$demo" --agenda Agenda.001 --card 3)   # $who"
  LUMORA_HOME="$program_dir" LUMORA_PASSWORD="$password" "$tool" levels --data "$demo" --agenda Agenda.001 --card 3 || true
}
levels 'správce' "user with all warehouses"
levels 'prodej' "configuration Prodejna"

# The main window rendered offscreen over the demo's content.
shots="$root/screenshots"
echo
echo "Pictures of the viewer's main window, rendered offscreen: $shots"
scripts/screenshot "$shots" main-closed main-open main-group main-limited >/dev/null
ls -1 "$shots"/main-*.png | sed 's/^/  /'
echo
echo "On a machine with a display, ./run.sh starts the viewer itself."
logons

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_TESTS=OFF
cmake --build build

tool=build/bin/lumora-tool
# The viewer keeps its own files (Lumora.ini, UserSkl) in its program folder:
# LUMORA_HOME, else the folder of the executable.
program_dir="${LUMORA_HOME:-build/bin}"

# Nobody can try the viewer without Vexal data: without any linked data,
# write the demo installation (ignored by git) and link the viewer to it.
if [ ! -d demo ]; then
  "$tool" demo demo --program-dir "$program_dir"
else
  echo "Demo installation: demo/ (its users and passwords are listed in README.md)"
fi

# A glimpse of it. head closes the pipe early; that is no failure.
show() { echo; echo "\$ lumora-tool $*"; "$tool" "$@" | head -n "${LINES_SHOWN:-8}" || true; }
LINES_SHOWN=7 show info demo/Agenda.001/SkSezZas
LINES_SHOWN=6 show dump demo/Agenda.001/SkSezSkl --format csv
LINES_SHOWN=6 show dump demo/Agenda.001/SkSezZas --index 3 --format csv

# The program's main job for now: the levels of a card per permitted warehouse,
# for the administrator (all warehouses) and for the limited configuration.
echo
echo "\$ lumora-tool levels --data demo --agenda Agenda.001 --card 3   (user with all warehouses)"
LUMORA_HOME="$program_dir" LUMORA_PASSWORD='správce' "$tool" levels --data demo --agenda Agenda.001 --card 3 || true
echo
echo "\$ lumora-tool levels --data demo --agenda Agenda.001 --card 3   (configuration Prodejna)"
LUMORA_HOME="$program_dir" LUMORA_PASSWORD='prodej' "$tool" levels --data demo --agenda Agenda.001 --card 3 || true

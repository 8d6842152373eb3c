# Sourced by the scripts that run a tool over every source of a configured build.
# source_commands COMPILE_COMMANDS_JSON prints one compile command line per source: the JSON
# escapes undone, and a unity batch (CMake's Unity/unity_<n>_cxx.cxx, which includes a few
# sources) replaced by one line per source it holds, so each source is looked at on its own.
source_commands() {
  local cmd unity src
  unit_commands "$1" |
    while IFS= read -r cmd; do
      if [[ $cmd =~ [[:space:]](/[^[:space:]]*/Unity/unity_[^[:space:]]*\.cxx) ]]; then
        unity=${BASH_REMATCH[1]}
        sed -n 's/^#include "\(.*\)"$/\1/p' "$unity" | while IFS= read -r src; do
          printf '%s\n' "${cmd/"$unity"/"$src"}"
        done
      else
        printf '%s\n' "$cmd"
      fi
    done
}

# unit_commands COMPILE_COMMANDS_JSON prints one compile command line per unit the build
# compiles (a unity batch stays one line), the JSON escapes undone.
unit_commands() {
  grep '"command":' "$1" |
    sed -e 's/^[[:space:]]*"command": "//' -e 's/",\{0,1\}[[:space:]]*$//' -e 's/\\\(["\\]\)/\1/g'
}

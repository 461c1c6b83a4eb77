# Sourced by the tests that configure a build of their own: launchers holds
# the -DCMAKE_<lang>_COMPILER_LAUNCHER options (ccache) of the build tree $1,
# so that a second build of the same sources is served from its cache.
# A tree without launchers (as CI builds) must not end the sourcing script
# under set -e: no test may be the last command here.
launchers=()
for lang in C CXX; do
  launcher=$(sed -n "s/^CMAKE_${lang}_COMPILER_LAUNCHER:[A-Z]*=//p" "$1/CMakeCache.txt")
  if [[ -n $launcher ]]; then
    launchers+=("-DCMAKE_${lang}_COMPILER_LAUNCHER=$launcher")
  fi
done

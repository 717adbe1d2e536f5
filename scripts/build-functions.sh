# Sourced by scripts/run and scripts/test: the one optimised build in the
# folder `build` (RelWithDebInfo, warnings as errors), which the server, the
# suite's first pass and the benchmarks all share. Both scripts configure and
# build it through these functions, so neither can change its flags or
# batches behind the other's back (that would rebuild everything).
# `cmake --build` runs as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says
# (Ninja's default, the cores plus two, when unset).

# Each folder compiles its sources in unity batches (ZX4_UNITY_BUILD=0
# compiles them one by one): a full build from scratch then takes a fraction
# of the time.
unity=ON
[ "${ZX4_UNITY_BUILD:-1}" = "0" ] && unity=OFF

configure() {  # <folder> <extra cmake arguments...>
  local folder="$1"; shift
  [ -f "$folder/build.ninja" ] || cmake -S . -B "$folder" -G Ninja "$@"
  cmake -S . -B "$folder" -DZX4_UNITY_BUILD="$unity" -DZX4_UNITY_APART_TARGETS= >/dev/null
}

# The one optimised build (its flags live in CMakeLists.txt).
configure_optimised_build() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake -S . -B build -DZX4_WERROR=ON >/dev/null
}

# A unity batch also fails when two of its sources each define a file-local
# helper of the same name, which is sound file by file. So the targets whose
# batches failed are built again source by source before the build fails
# (cmake/UnityApart.cmake lists the sources that must stay apart).
build() {  # <folder> [--target <targets...>]
  local folder="$1"; shift
  local log apart="" failed
  log="$(mktemp)"
  for attempt in 1 2 3 4 5 6; do
    if cmake --build "$folder" "$@" 2>&1 | tee "$log"; then
      rm -f "$log"
      return 0
    fi
    failed="$(sed -n 's|^FAILED: .*CMakeFiles/\([^/]*\)\.dir/Unity/.*|\1|p' "$log" | sort -u | paste -sd ';')"
    [ "$unity" = ON ] && [ -n "$failed" ] || break
    apart="${apart:+$apart;}$failed"
    echo "== $folder: a unity batch of $failed failed; building it source by source"
    echo "   (a clash of file-local names? list the source in cmake/UnityApart.cmake)"
    cmake -S . -B "$folder" -DZX4_UNITY_APART_TARGETS="$apart" >/dev/null
  done
  rm -f "$log"
  return 1
}

# Sourced by the stages that run tests under ThreadSanitizer; not a stage of
# its own (.ci/run runs only the *.sh files here). Both stages share one
# build folder, so they must configure it alike.

# Configures and builds build-tsan: Debug, warnings as errors, no benchmarks.
# Takes the number of parallel jobs.
build_tsan() {
  local jobs=$1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON \
        -DVORN_SANITIZE=thread -DVORN_BENCH=OFF
  cmake --build build-tsan -j "$jobs"
}

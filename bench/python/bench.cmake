# The binding's overhead benchmark, built beside the other benchmarks. It
# embeds the interpreter the module is built for and runs the package from
# the build's package folder.
find_package(benchmark QUIET)
find_package(Python3 COMPONENTS Development.Embed QUIET)
if(NOT benchmark_FOUND OR NOT TARGET Python3::Python)
  message(STATUS "Google Benchmark or the embeddable Python missing: binding benchmark skipped")
  return()
endif()
add_executable(bench_python_round_trip ${CMAKE_SOURCE_DIR}/bench/python/round_trip.cpp)
set_target_properties(bench_python_round_trip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_python_round_trip PRIVATE pybind11::embed Python3::Python vorn vorn_emulator kezomain
                      benchmark::benchmark ${CMAKE_DL_LIBS})
target_compile_definitions(bench_python_round_trip PRIVATE VORN_PYTHON_DIR="${VORN_PYTHON_DIR}")
add_dependencies(bench_python_round_trip vorn_python)
vorn_warnings(bench_python_round_trip)

# Included by tests/CMakeLists.txt for the "examples" area: the tests run the
# example program, which the build makes beside them.
if(TARGET vorn_example_session)
  add_dependencies(${t} vorn_example_session)
  target_compile_definitions(${t} PRIVATE
      VORN_EXAMPLE_SESSION="$<TARGET_FILE:vorn_example_session>")
endif()

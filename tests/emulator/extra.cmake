# Included by tests/CMakeLists.txt for the "emulator" area: the tests drive
# the emulator application, which is its own shared library.
target_link_libraries(${t} PRIVATE vorn_emulator)

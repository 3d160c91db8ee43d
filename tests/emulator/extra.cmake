# Included by tests/CMakeLists.txt for the "emulator" area: the tests drive
# the emulator application, which is its own shared library, both through its
# built-in registration and as a file in its application folder.
target_link_libraries(${t} PRIVATE vorn_emulator)
target_compile_definitions(${t} PRIVATE
    VORNAPF_APP_FOLDER="$<TARGET_FILE_DIR:vorn_emulator>/apps")

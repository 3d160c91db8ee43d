# Included by tests/CMakeLists.txt for the "boundary" area: the C entry points
# of the stand-in and of the emulator with one allocation failing at a time.
# The area is a program of its own because it replaces the global operator new
# (support/counted_new.h).
target_link_libraries(${t} PRIVATE vorn_emulator)

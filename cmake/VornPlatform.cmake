# The platform the build is for: which backend folders of a platform layer
# it compiles (kezo/src/platform/<backend>/, tools/platform/<backend>/), and
# the link options only that platform's binary format knows.
if(WIN32)
  set(VORN_PLATFORM_BACKENDS windows)
  include(${CMAKE_CURRENT_LIST_DIR}/VornPlatformWindows.cmake)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VORN_PLATFORM_BACKENDS posix linux)
  include(${CMAKE_CURRENT_LIST_DIR}/VornPlatformElf.cmake)
else()
  message(FATAL_ERROR "No platform backend for ${CMAKE_SYSTEM_NAME}")
endif()

# Sets out to the sources of this platform's backends under folder.
function(vorn_platform_sources out folder)
  set(sources)
  foreach(backend IN LISTS VORN_PLATFORM_BACKENDS)
    file(GLOB found CONFIGURE_DEPENDS ${folder}/${backend}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

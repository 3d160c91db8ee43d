# Link options of ELF shared objects.

# Exports exactly the symbols of the version script <list>.map, bound to the
# library's own copies, and refuses undefined references (except under the
# sanitizers, whose runtime supplies some at load time).
function(vorn_link_exports target list)
  target_link_options(${target} PRIVATE -Wl,--version-script=${list}.map -Wl,-Bsymbolic)
  if(NOT VORN_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list}.map)
endfunction()

# Keeps the symbols of the static archives linked into target out of its
# exports, so that its own copy of them stays its own.
function(vorn_link_hide_archives target)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

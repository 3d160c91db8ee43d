# VORN_SANITIZE=address,undefined builds everything with ASan and UBSan, which
# stop at the first error; VORN_SANITIZE=thread builds with TSan.
if(VORN_SANITIZE)
  set(_san -fsanitize=${VORN_SANITIZE} -fno-omit-frame-pointer -g)
  if(VORN_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_san})
  add_link_options(-fsanitize=${VORN_SANITIZE})
endif()

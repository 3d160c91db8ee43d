# VORN_SANITIZE=address,undefined builds everything with ASan and UBSan, which
# stop at the first error; VORN_SANITIZE=thread builds with TSan.
if(VORN_SANITIZE)
  set(_san -fsanitize=${VORN_SANITIZE} -fno-omit-frame-pointer -g)
  if(VORN_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=all)
  endif()
  # g++ warns that TSan does not model atomic_thread_fence, which Asio's
  # handler fences use; TSan still sees the locks and atomics around them.
  if(VORN_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _san -Wno-tsan)
  endif()
  add_compile_options(${_san})
  add_link_options(-fsanitize=${VORN_SANITIZE})
endif()

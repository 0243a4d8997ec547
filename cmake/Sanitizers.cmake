# Applies QL_SANITIZE (and QL_FUZZ) to every target defined after this point.

# QL_FUZZ: every target gets libFuzzer's coverage instrumentation and runs under AddressSanitizer
# with UndefinedBehaviorSanitizer; only the fuzzers themselves (fuzz/) link libFuzzer.
if(QL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QL_FUZZ needs Clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(QL_SANITIZE STREQUAL "")
    set(QL_SANITIZE address)
  elseif(NOT QL_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QL_FUZZ runs under address (with undefined behaviour), not '${QL_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QL_SANITIZE must be address, thread or empty, not '${QL_SANITIZE}'")
endif()

# QL_HARDEN: the hardening a distribution package is built with (scripts/package.sh turns it on):
# the C library's checks of buffer sizes (_FORTIFY_SOURCE, which acts only with optimisation),
# stack protection, and relocations resolved at load time and then made read-only (full RELRO).
# ELF targets only; the flags go to every target defined after this file is included.
option(QL_HARDEN "Build with the hardening flags of a distribution package (ELF, GCC or Clang)" OFF)
if(QL_HARDEN AND NOT WIN32)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "QL_HARDEN needs GCC or Clang")
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(WARNING "QL_HARDEN in a Debug build: without optimisation _FORTIFY_SOURCE does nothing")
  endif()
  # Undefined first: a compiler that sets its own level would otherwise warn of a redefinition.
  add_compile_options(-U_FORTIFY_SOURCE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong)
  add_link_options(LINKER:-z,relro,-z,now)
endif()

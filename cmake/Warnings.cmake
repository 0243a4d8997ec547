# ql_warnings: the warning flags every target of the project builds with.
add_library(ql_warnings INTERFACE)
target_compile_options(ql_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QL_WERROR)
  target_compile_options(ql_warnings INTERFACE -Werror)
endif()

# Clang checks which lock guards which field and which functions expect it held (the
# annotations of platform/mutex.h); the engine's own code builds with it as errors.
add_library(ql_thread_safety INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(ql_thread_safety INTERFACE -Wthread-safety -Werror=thread-safety)
endif()

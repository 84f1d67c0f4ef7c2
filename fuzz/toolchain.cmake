# The fuzz build (build/fuzz): Debian's clang 14 with libFuzzer's coverage feedback compiled into
# every library the targets reach, not only into the targets.
set(CMAKE_CXX_COMPILER clang++-14)

# Boost.Stacktrace wants libbacktrace's header, which Debian ships only in GCC's own include folder.
# Searched after every other folder, so clang's own headers keep precedence.
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE VELMOR_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CMAKE_CXX_FLAGS_INIT
    "-include ${CMAKE_CURRENT_LIST_DIR}/compat/source_location.hpp -idirafter ${VELMOR_GCC_INCLUDE} -fsanitize=fuzzer-no-link")
# Optimised enough for a useful rate of executions, with asserts kept.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -O1")

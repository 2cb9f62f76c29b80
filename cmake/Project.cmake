# Shared build settings and the helpers every directory uses:
#   tw_library(name SOURCES ... [LIBS ...])          static library, headers found from the project root
#   tw_program(name SOURCES ... [LIBS ...])          program
#   tw_unit_tests(name SOURCES ... [LIBS ...])       the directory's one GoogleTest program, registered with CTest
#   tw_benchmark(name SOURCES ... [LIBS ...])        Google Benchmark program (release preset)
#   tw_fuzz_target(name SOURCES ... [LIBS ...])      libFuzzer target (fuzz preset); CI runs each one briefly

set(TW_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports std::string's own copies as overlapping, and engaged std::optional values as
  # maybe uninitialised, at -O2/-O3 (false positives of its inliner), which would make optimised
  # builds fail under -Werror. -Wuninitialized stays on.
  list(APPEND TW_WARNINGS -Wno-restrict -Wno-maybe-uninitialized)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND TW_WARNINGS -Wno-gnu-zero-variadic-macro-arguments)
endif()
option(TW_WERROR "Treat warnings as errors" ON)
if(TW_WERROR)
  list(APPEND TW_WARNINGS -Werror)
endif()

set(TW_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")
if(TW_SANITIZE)
  add_compile_options(-fsanitize=${TW_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TW_SANITIZE} -fno-sanitize-recover=all)
endif()

set(TW_FUZZ_TARGETS "" CACHE INTERNAL "")

function(_tw_common target)
  target_compile_options(${target} PRIVATE ${TW_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(tw_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

function(tw_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

function(tw_unit_tests name)
  if(NOT TW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  # One CTest entry per program keeps start-up cost low; the program runs its cases itself.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

function(tw_benchmark name)
  if(NOT TW_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(tw_fuzz_target name)
  if(NOT TW_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _tw_common(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(TW_FUZZ_TARGETS ${TW_FUZZ_TARGETS} ${name} CACHE INTERNAL "")
  # The list of fuzz programs that tools/test runs briefly.
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz_targets.txt "")
  foreach(t IN LISTS TW_FUZZ_TARGETS)
    file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt "${t}\n")
  endforeach()
endfunction()

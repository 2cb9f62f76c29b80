# Shared build settings and the helpers every directory uses:
#   tw_library(name SOURCES ... [LIBS ...])          static library, headers found from the project root
#   tw_platform_library(name SOURCES ... [LIBS ...]) shared library of the platform, every call exported
#   tw_suite_library(name SOURCES ... [LIBS ...])    shared library of a suite deliverable, exporting what
#                                                    its code marks SUITE_API (application/library/suite_api.h)
#   tw_suite_deliverable(name CORE core OUTPUT_NAME file EXPORTS map SOURCES ... [LIBS ...])
#                                                    a suite deliverable built from its inner static library
#   tw_program(name SOURCES ... [LIBS ...])          program
#   tw_unit_tests(name SOURCES ... [LIBS ...])       the directory's one GoogleTest program, registered with CTest
#   tw_benchmark(name SOURCES ... [LIBS ...])        Google Benchmark program (release preset)
#   tw_fuzz_target(name SOURCES ... [LIBS ...])      libFuzzer target (clang, TW_BUILD_FUZZ); CI runs each one briefly
#
# Linking: the platform is a set of shared libraries, one copy per process, linked by every program
# and by every shared library that calls it. The suite's deliverables are shared libraries that
# export exactly their entry points (hidden visibility otherwise). The stack server's family and the
# suite's inner parts are static libraries, linked into the programs and deliverables that use them.
# Every shared library is linked with --no-undefined: it names each library it calls.
#
# Builds of the project (CMakePresets.json): `dev` is the one build that runs (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, the tests and the fuzz targets); `gcc-check` compiles every source
# with g++ for its warnings only (TW_SYNTAX_ONLY: no code is generated, nothing is linked); `release`
# is optimised, with the benchmarks.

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
  if(TW_SANITIZE MATCHES "thread")
    # clang 14's ThreadSanitizer runtime does not start in its shared form: programs carry it and
    # export it to the shared libraries, whose calls into it stay open until the program loads them.
    set(TW_SANITIZER_IN_PROGRAMS ON)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links its sanitizer runtime statically into programs only, which would leave a shared
    # library's calls into it undefined; the runtime's shared form serves programs and libraries
    # alike (g++ does this by default). Programs find it where the compiler keeps it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE _tw_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_tw_sanitizer_dir "${_tw_asan_runtime}" DIRECTORY)
    add_link_options(-shared-libsan "-Wl,-rpath,${_tw_sanitizer_dir}")
  endif()
endif()

option(TW_SYNTAX_ONLY "Compile for warnings only: no code generation, no linking" OFF)

# The fuzz targets need libFuzzer, which only clang has. The code they reach is instrumented for
# coverage in the whole tree, so the test programs of the same build link it too (the sanitizer
# runtime provides the coverage hooks they call).
if(TW_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TW_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  if(NOT TW_SYNTAX_ONLY)
    add_compile_options(-fsanitize=fuzzer-no-link)
    # libFuzzer is linked as an archive after the program's objects: the driver's -fsanitize=fuzzer
    # would put the C++ library ahead of the sanitizer runtime's shared form, which the runtime
    # refuses at start.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-x86_64.a
                    OUTPUT_VARIABLE TW_FUZZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()

# The warning check of a second compiler: every source is compiled as in a full build but stops
# after the front end's checks, and each object or program is an empty stamp, so that ninja builds
# only what changed. Nothing it makes can run.
if(TW_SYNTAX_ONLY)
  set(CMAKE_C_COMPILER_LAUNCHER "")
  set(CMAKE_CXX_COMPILER_LAUNCHER "")
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILE_OBJECT
        "<CMAKE_${lang}_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only -c <SOURCE> && touch <OBJECT>")
    set(CMAKE_${lang}_LINK_EXECUTABLE "touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_MODULE "touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_CREATE "touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "")
  endforeach()
endif()

# Test programs are compiled in unity batches (see tw_solo_sources) unless this is off.
option(TW_UNITY_TESTS "Compile each test program's sources in unity batches" ON)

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

function(_tw_shared_library name visibility)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  if(NOT TW_SANITIZER_IN_PROGRAMS)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(visibility STREQUAL "hidden")
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

function(tw_platform_library name)
  _tw_shared_library(${name} default ${ARGN})
endfunction()

function(tw_suite_library name)
  _tw_shared_library(${name} hidden ${ARGN})
endfunction()

# A suite deliverable and its inner static library: CORE, the static library of SOURCES compiled
# with hidden visibility (the tests link it), and NAME, the shared library lib<OUTPUT_NAME>.so made
# of CORE's objects, which exports only what the version script EXPORTS (in this directory) lists.
function(tw_suite_deliverable name)
  cmake_parse_arguments(A "" "CORE;OUTPUT_NAME;EXPORTS" "SOURCES;LIBS" ${ARGN})
  tw_library(${A_CORE} SOURCES ${A_SOURCES} LIBS ${A_LIBS})
  set_target_properties(${A_CORE} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  tw_suite_library(${name} SOURCES $<TARGET_OBJECTS:${A_CORE}> LIBS ${A_LIBS})
  set(exports ${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME} LINK_DEPENDS ${exports})
  target_link_options(${name} PRIVATE -Wl,--version-script=${exports})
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
  cmake_parse_arguments(A "" "SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock platform_testing_main)
  # A test's own code is mostly expanded assertions, costly to optimise and no faster for it; the
  # code under test keeps the build's optimisation. Its sources share GoogleTest's and the
  # platform's headers, which a unity batch reads once.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(TW_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
  # One CTest entry per program keeps start-up cost low; the program runs its cases itself. A
  # program whose cases mostly wait on the real clock (scenarios across processes) runs as SHARDS
  # entries, each a share of its cases, side by side.
  if(A_SHARDS AND A_SHARDS GREATER 1)
    math(EXPR last "${A_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}/${index} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${name}/${index} PROPERTIES TIMEOUT 1500
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500)
  endif()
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
  if(NOT TW_BUILD_FUZZ AND NOT TW_SYNTAX_ONLY)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _tw_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ${TW_FUZZER_RUNTIME})
  set(TW_FUZZ_TARGETS ${TW_FUZZ_TARGETS} ${name} CACHE INTERNAL "")
  # The list of fuzz programs that tools/test runs briefly.
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz_targets.txt "")
  foreach(t IN LISTS TW_FUZZ_TARGETS)
    file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt "${t}\n")
  endforeach()
endfunction()

# Sources compiled on their own in unity builds (CMAKE_UNITY_BUILD): a file whose file-local names
# (helpers in an anonymous namespace, constants) are also used by a neighbour, or that includes the
# host's own headers where its neighbours use the platform's names for the same things.
function(tw_solo_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

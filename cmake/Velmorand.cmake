# Shared build helpers: warning flags, sanitizers, fuzzing instrumentation and
# one function each for libraries, tests, benchmarks and fuzz targets.

# ccache, set up the same way for every build of the tree, by the scripts or
# by hand: paths relative to the tree, so that clones share the results of
# the files compiled alone (a unity batch names its files by their full
# path, so a clone in another folder compiles its batches anew); depend
# mode, which takes the included files from the compiler's own dependency
# output instead of running the preprocessor once more, so that a miss (every
# compile on a fresh machine) costs next to nothing over the compile itself.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_ccache env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
      "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache})
endif()

# lld links the large test programs, debug information and all, in a
# fraction of the default linker's time.
find_program(VELMORAND_LLD ld.lld)
if(VELMORAND_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Line tables are all that the sanitizers' and debuggers' stack traces need:
# file, line and function of every frame, inlined ones included. Full debug
# information (types, locals) would double the compile and link work of the
# checking builds.
set(VELMORAND_LINE_TABLES $<IF:$<CXX_COMPILER_ID:Clang>,-gline-tables-only,-g1>)

if(VELMORAND_SANITIZE OR VELMORAND_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # -O1 whatever the build type, as the sanitizers' own guides advise: the
  # tests run several times faster than at -O0 and compile faster than at
  # -O2. (A read whose value is never used may be optimised away with its
  # check; that is the price.) Debug builds keep their assertions.
  add_compile_options(-O1 ${VELMORAND_LINE_TABLES})
endif()

if(VELMORAND_TSAN)
  if(VELMORAND_SANITIZE OR VELMORAND_FUZZ)
    message(FATAL_ERROR "VELMORAND_TSAN cannot be combined with VELMORAND_SANITIZE or VELMORAND_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${VELMORAND_LINE_TABLES})
  add_link_options(-fsanitize=thread)
endif()

# The test programs of the ThreadSanitizer pass (scripts/test.sh --tsan): the
# engine's decoding and facade, where runs, reports and loops meet on many
# threads, the dictation core, the single-instance guard (its requests are
# read on a thread of its own), and the desktop services that keep a D-Bus
# connection on a thread of their own. Their tests carry the label "tsan";
# the target tsan_tests builds them.
set(VELMORAND_TSAN_PROGRAMS
  zaziziroda_decoding_tests zaziziroda_seeker_tests zaziziroda_stream_transcriber_tests
  zaziziroda_transcribe_task_tests zaziziroda_engine_tests zaziziroda_engine_net_tests
  app_core_tests app_core_engine_tests app_ui_single_instance_tests platform_desktop_thread_tests)
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

if(VELMORAND_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORAND_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The fuzz targets alone (scripts/fuzz.sh), without the tests the same
  # build may also hold.
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
endif()

# Project-wide root include: headers are included by their path in the tree,
# for example "platform/ml/MLMultiArray.h".
set(VELMORAND_INCLUDE_ROOT "${PROJECT_SOURCE_DIR}")
set(VELMORAND_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

function(velmorand_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELMORAND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmorand_add_library(<name> [INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(velmorand_add_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  # The headers are C++20: every user compiles them as such.
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${VELMORAND_INCLUDE_ROOT}")
    target_compile_features(${name} INTERFACE cxx_std_20)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${VELMORAND_INCLUDE_ROOT}")
    target_compile_features(${name} PUBLIC cxx_std_20)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    velmorand_target_defaults(${name})
  endif()
  add_library(Velmorand::${name} ALIAS ${name})
endfunction()

# The builds compile each library's and each test program's sources in
# batches, one file including the next (scripts/configure.sh turns unity
# builds on): the standard, Qt, GoogleTest and JSON headers are then read
# and instantiated once per batch instead of once per file, which halves the
# compile work of every build. Files of one batch share one translation
# unit, so a file whose file-local helpers carry the same name as a
# neighbour's (a log(), a constant) is compiled on its own:
# velmorand_compile_alone(<source> ...), in the folder that lists it.
function(velmorand_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# velmorand_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...]
#                    [TIMEOUT <s>] [COST <s>] [OPTIMISED] [WAITS])
# One GoogleTest executable; each test case becomes one CTest test.
# ENVIRONMENT entries (NAME=value) are set for every test case it runs.
# COST is about the seconds its longest cases take: CTest starts the costliest
# tests first, so that a long case never begins last with the other cores
# idle (a fresh build folder has no timings of its own yet).
# OPTIMISED keeps the test sources at the build's own optimisation; otherwise
# an optimised build compiles them at -O1. The code under test is built at
# -O3 in its own libraries either way; only the test cases, two thirds of the
# build, compile in half the time. Header-only code is instantiated in the
# test sources themselves, so its tests are OPTIMISED.
# WAITS marks a program whose cases mostly wait (on a whole desktop, the
# application, timers of seconds): they do not count against the cores when
# scripts/test.sh runs them beside the others.
function(velmorand_add_test name)
  cmake_parse_arguments(ARG "OPTIMISED;WAITS" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${VELMORAND_INCLUDE_ROOT}")
  target_compile_definitions(${name} PRIVATE
    VELMORAND_TEST_DATA_DIR="${VELMORAND_TEST_DATA_DIR}"
    VELMORAND_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORAND_BINARY_DIR="${PROJECT_BINARY_DIR}")
  velmorand_target_defaults(${name})
  if(NOT ARG_OPTIMISED AND NOT VELMORAND_SANITIZE AND NOT VELMORAND_FUZZ AND NOT VELMORAND_TSAN)
    # Comes after the build type's -O3 on the command line, so it wins.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  endif()
  if(VELMORAND_FUZZ)
    # The fuzzers' coverage hooks serve the libraries under a fuzz target;
    # in the test cases they would only cost a quarter more compile time
    # and slow every comparison the tests make.
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # Empty values would shift the property list: each is added only when set.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  # With a resource file (scripts/test.sh writes one with a slot per core),
  # every test takes a core except those that mostly wait.
  if(NOT ARG_WAITS)
    list(APPEND properties RESOURCE_GROUPS "cores:1")
  endif()
  if(name IN_LIST VELMORAND_TSAN_PROGRAMS)
    list(APPEND ARG_LABELS tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ${properties})
endfunction()

# velmorand_add_bench(<name> SOURCES ... [LIBS ...])
function(velmorand_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE "${VELMORAND_INCLUDE_ROOT}")
  target_compile_definitions(${name} PRIVATE
    VELMORAND_TEST_DATA_DIR="${VELMORAND_TEST_DATA_DIR}"
    VELMORAND_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORAND_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The tree's trained speech model, for the benchmarks that run it.
  if(VELMORAND_SPEECH_MODEL_DIR)
    target_compile_definitions(${name} PRIVATE VELMORAND_SPEECH_MODEL_DIR="${VELMORAND_SPEECH_MODEL_DIR}")
  endif()
  velmorand_target_defaults(${name})
endfunction()

# velmorand_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <dir>] [RUNS <n>] [COST <s>])
# A libFuzzer target. CORPUS is the seed corpus folder (relative to the
# calling CMakeLists.txt); scripts/fuzz.sh runs every target on it, the
# costliest first (COST: about the seconds its runs take), so that a long
# target does not start last beside idle cores.
function(velmorand_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS;MAX_LEN;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${VELMORAND_INCLUDE_ROOT}")
  target_compile_definitions(${name} PRIVATE VELMORAND_FUZZING=1)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  velmorand_target_defaults(${name})
  add_dependencies(fuzz_targets ${name})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 0)
  endif()
  set(corpus "")
  if(ARG_CORPUS)
    get_filename_component(corpus "${ARG_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORAND_FUZZ_TARGETS
    "$<TARGET_FILE:${name}>\t${corpus}\t${ARG_RUNS}\t${ARG_MAX_LEN}\t${ARG_COST}")
endfunction()

function(velmorand_write_fuzz_manifest)
  get_property(targets GLOBAL PROPERTY VELMORAND_FUZZ_TARGETS)
  list(JOIN targets "\n" content)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/fuzz-targets.tsv" CONTENT "${content}\n")
endfunction()

# Adds <root>/<component> for every component that has a CMakeLists.txt there.
macro(velmorand_add_component_dirs root)
  foreach(component IN LISTS VELMORAND_COMPONENTS)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${root}/${component}/CMakeLists.txt")
      add_subdirectory(${root}/${component})
    endif()
  endforeach()
endmacro()

# Precompiled headers: the heavy, stable headers nearly every source includes, compiled once
# for the libraries and once for the tests, and reused by every target of that kind.
set(KAVO_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <thread> <unordered_map> <vector>
  <fmt/core.h> <json/json.h>)
add_library(kavo_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch_anchor.cpp)
target_link_libraries(kavo_pch PUBLIC kavo::jsoncpp kavo::fmt)
target_precompile_headers(kavo_pch PRIVATE ${KAVO_PCH_HEADERS})

# The sources of one target share their heavy headers, so compiling them in batches costs far
# less. Names in a source's anonymous namespace must therefore differ from those of the other
# sources of its target. X11's headers define macros and names (None, Status, Display) that
# would leak into the sources batched after them: a source that includes them compiles alone.
function(kavo_unity target srcs batch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  foreach(src IN LISTS srcs)
    file(STRINGS ${src} x11 REGEX "#include <(X11/|gdk/gdkx.h)" LIMIT_COUNT 1)
    if(x11)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Reuses one of the shared precompiled headers; the include paths it was built with come along
# so a source still compiles should the compiler decline the header.
function(kavo_reuse_pch target pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  target_link_libraries(${target} PRIVATE kavo::jsoncpp kavo::fmt)
endfunction()

# kavo_library(NAME LIBS ...): one library per folder, of every .cpp below it.
function(kavo_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with a CMakeLists.txt of its own is a library of its own.
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sublist IN LISTS sublists)
    get_filename_component(subdir ${sublist} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  if(NOT srcs AND NOT ARG_SOURCES)
    # A folder of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  kavo_reuse_pch(${name} kavo_pch)
  kavo_unity(${name} "${srcs}" ${KAVO_UNITY_BATCH})
endfunction()

# Each test of a program that needs X runs on a virtual display of its own, so that such tests
# run side by side like the rest. gtest_discover_tests runs the program through the target's
# emulator both to list its tests and to run each one.
set(KAVO_OWN_DISPLAY ${CMAKE_SOURCE_DIR}/scripts/with-own-display)
function(kavo_own_display target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${KAVO_OWN_DISPLAY})
endfunction()

# kavo_test(NAME LIBS ... LABELS ... [PROCESSORS N] [ONE_THREAD_SUITES ...]): a GoogleTest
# program of every .cpp in the folder, registered with ctest. Labels, wherever they stand in the
# list: "threads": also built and run under ThreadSanitizer; "display": each test on an X display
# of its own. PROCESSORS: the cores each of its tests keeps busy, measured (CPU time over wall
# time, children included), so that `ctest -j N` starts no more of them at once than the machine
# carries; a value above what they use keeps the other tests waiting for nothing.
# ONE_THREAD_SUITES: suites of a "threads" program whose tests check only what one thread
# computes (a window's size and place, its pictures, plain functions), and whose windows start
# only the threads that other suites of the program already run under the race detector:
# only the normal build runs them.
function(kavo_test name)
  cmake_parse_arguments(ARG "" "PROCESSORS" "LIBS;LABELS;ONE_THREAD_SUITES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main kavo_crash_trace)
  # Each test runs in a process of its own, which loads every shared library the program names:
  # naming only those its code calls (not the browser engine's a library beside it needs) saves
  # every test that start, several times over under the race detector.
  target_link_options(${name} PRIVATE LINKER:--as-needed)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # Test code is mostly framework macros: optimising it hard costs build time and buys nothing.
  target_compile_options(${name} PRIVATE ${KAVO_TEST_OPTIMIZE})
  kavo_reuse_pch(${name} kavo_test_pch)
  kavo_unity(${name} "${srcs}" ${KAVO_TEST_UNITY_BATCH})
  if("display" IN_LIST ARG_LABELS)
    kavo_own_display(${name})
  endif()
  # gtest_discover_tests cannot carry a list inside PROPERTIES: ctest sees the first label.
  set(label "")
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
  endif()
  set(processors 1)
  if(ARG_PROCESSORS)
    set(processors ${ARG_PROCESSORS})
  endif()
  # A suite named "...Child" is the child side of a test that runs its own program again (for
  # settings read once per process): that test runs it, ctest does not.
  set(left_out "*Child.*")
  if(KAVO_SANITIZE STREQUAL "thread")
    foreach(suite IN LISTS ARG_ONE_THREAD_SUITES)
      string(APPEND left_out ":${suite}.*")
    endforeach()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${left_out}"
    PROPERTIES LABELS "${label}" PROCESSORS ${processors}
               ENVIRONMENT "KAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # The sanitizer run of the threading code builds only these.
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY KAVO_THREAD_TESTS ${name})
  endif()
endfunction()

# kavo_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program.
function(kavo_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  kavo_reuse_pch(${name} kavo_pch)
endfunction()

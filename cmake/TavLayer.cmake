# tav_layer(<name> [DIR <dir>] [SHARED] [DEPS <libs>...] [PRIVATE_DEPS <libs>...]
#           [TEST_DEPS <libs>...] [DB] [PRIVATE_NET] [COST <n>])
#
# Builds one layer of the system from the sources under <dir> (default: the
# current source dir), recursively: every *.cpp except *_test.cpp, *_main.cpp
# and *_fuzz.cpp goes into the library tav_<name> (static unless SHARED);
# a *_fuzz.cpp without a fuzzing engine becomes the test <name>.<file>, a
# bounded seeded random loop (tests/support/fuzz_loop.cpp);
# every *_test.cpp goes into one test program <name>_tests, whose GoogleTest
# cases are registered with CTest one by one. DB marks the tests as needing
# the private PostgreSQL server of the test run. PRIVATE_NET runs the
# test program in a network namespace of its own with only loopback
# (tests/support/private_net): for tests that join or send to multicast
# groups, which must never reach a real interface. COST gives the test
# program's cases a CTest cost: a run without earlier timings (a fresh
# clone) starts the costliest first, so it does not end waiting for a long
# test that started last.
#
# The tav_* libraries among DEPS and PRIVATE_DEPS are the layers this one may
# include (with what they may include in turn): they are the one place that
# says so. PRIVATE_DEPS link only into this layer's own library (a shared
# library's internals) and do not pass on to what links it. Each
# of them must be a layer built before this one, so the root CMakeLists.txt
# lists layers lowest first. tav_write_layer_table() writes the layers, their
# folders and DEPS for the include check (tools/layers).
#
# The library and the test program compile in unity batches (tav_unity
# below): a few sources of a folder become one translation unit, so the
# headers they share are read and their inline code generated once per
# batch. Names at file scope (static or anonymous-namespace helpers,
# using-directives) then meet those of the other files of the batch: give
# such a helper a name of its own, or put it in a namespace named after the
# file. A source that cannot share its unit (macros it defines and leaves,
# a header read in a different mode) stays out with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# in its layer's CMakeLists.txt, after tav_layer. -DTAV_UNITY=OFF compiles
# every source alone (the way to tell whether a failure comes from a batch).
# The seeded loop that runs a fuzz target's entry point without a fuzzing
# engine, compiled once for all of them.
if(TAV_TESTS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_library(tav_fuzz_loop OBJECT ${CMAKE_SOURCE_DIR}/tests/support/fuzz_loop.cpp)
  target_include_directories(tav_fuzz_loop PRIVATE ${CMAKE_SOURCE_DIR})
endif()

function(tav_layer name)
  cmake_parse_arguments(L "SHARED;DB;PRIVATE_NET" "DIR;OUTPUT_NAME;COST" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp ${L_DIR}/*.c)
  set(lib_sources)
  set(test_sources)
  foreach(f ${all_sources})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(f MATCHES "(_main|_fuzz)\\.cpp$")
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()

  set(layer_deps)
  foreach(d ${L_DEPS} ${L_PRIVATE_DEPS})
    if(d MATCHES "^tav_(.+)$")
      get_property(known GLOBAL PROPERTY TAV_LAYERS)
      if(NOT CMAKE_MATCH_1 IN_LIST known)
        message(FATAL_ERROR "layer ${name} depends on ${d}, which is not a layer built before it "
                            "(the root CMakeLists.txt lists layers lowest first)")
      endif()
      list(APPEND layer_deps ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(layer_test_deps)
  foreach(d ${L_TEST_DEPS})
    if(d MATCHES "^tav_(.+)$")
      list(APPEND layer_test_deps ${CMAKE_MATCH_1})
    endif()
  endforeach()
  file(RELATIVE_PATH rel_dir ${CMAKE_SOURCE_DIR} ${L_DIR})
  set_property(GLOBAL APPEND PROPERTY TAV_LAYERS ${name})
  list(JOIN layer_deps "," deps_text)
  list(JOIN layer_test_deps "," test_deps_text)
  set_property(GLOBAL APPEND PROPERTY TAV_LAYER_LINES
    "${name} ${rel_dir} deps=${deps_text} test_deps=${test_deps_text}")

  set(target tav_${name})
  if(lib_sources)
    if(L_SHARED)
      add_library(${target} SHARED ${lib_sources})
    else()
      add_library(${target} STATIC ${lib_sources})
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${L_DEPS} Threads::Threads)
    if(L_PRIVATE_DEPS)
      target_link_libraries(${target} PRIVATE ${L_PRIVATE_DEPS})
    endif()
    if(L_OUTPUT_NAME)
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
    endif()
    tav_unity(${target} ${TAV_UNITY_LIB_BATCH})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${L_DEPS} ${L_PRIVATE_DEPS} Threads::Threads)
  endif()

  # Without a fuzzing engine (g++), each fuzz target's entry point runs as
  # a test: a seeded random loop of bounded time under the sanitizers.
  if(TAV_TESTS AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(f ${all_sources})
      if(f MATCHES "_fuzz\\.cpp$")
        get_filename_component(fuzz ${f} NAME_WE)
        get_filename_component(fuzz_dir ${f} DIRECTORY)
        add_executable(${name}_${fuzz} ${f})
        target_link_libraries(${name}_${fuzz} PRIVATE ${target} tav_fuzz_loop)
        # The seeds: the target's corpus in the tree (cmake/TavFuzz.cmake).
        add_test(NAME ${name}.${fuzz} COMMAND ${name}_${fuzz} ${fuzz_dir}/corpus/${fuzz})
        set_tests_properties(${name}.${fuzz} PROPERTIES TIMEOUT 60 ENVIRONMENT "TAV_FUZZ_SECONDS=3")
      endif()
    endforeach()
  endif()

  if(TAV_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${target} ${L_TEST_DEPS} GTest::gtest_main GTest::gmock)
    tav_build_paths(${name}_tests)
    tav_unity(${name}_tests ${TAV_UNITY_TEST_BATCH})
    if(L_PRIVATE_NET)
      tav_private_net(${name}_tests)
    endif()
    # One environment entry only: test discovery flattens the property list,
    # so further entries would swallow TIMEOUT and FIXTURES_REQUIRED.
    # PrivateDb() derives ODBCSYSINI and ODBCINI from TAV_PG_DIR.
    set(props ENVIRONMENT "TAV_PG_DIR=${TAV_PG_DIR}" TIMEOUT 300)
    if(L_DB)
      list(APPEND props FIXTURES_REQUIRED pg LABELS DB)
    endif()
    if(L_COST)
      list(APPEND props COST ${L_COST})
    endif()
    gtest_discover_tests(${name}_tests
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props})
  endif()
endfunction()

# Writes <build>/layers.txt: one line per layer, lowest first,
# "<layer> <folder> deps=<layer>,... test_deps=<library>,...".
function(tav_write_layer_table)
  get_property(lines GLOBAL PROPERTY TAV_LAYER_LINES)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt.new "${text}\n")
  configure_file(${CMAKE_BINARY_DIR}/layers.txt.new ${CMAKE_BINARY_DIR}/layers.txt COPYONLY)
endfunction()

# Runs the tests of a test program through tests/support/private_net: in
# a network namespace of its own where only lo is up and the multicast
# range is routed onto it (skipped where no such namespace can be made).
function(tav_private_net target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/private_net)
endfunction()

# Compiles the sources of target in unity batches of up to batch_size files
# (see tav_layer). Sources are batched in the order of their paths, so the
# files of one folder share their batches.
function(tav_unity target batch_size)
  if(TAV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
    # g++ takes the files of a batch for headers and warns of each class that
    # derives from a type of a file's anonymous namespace (a test fixture).
    target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
  endif()
endfunction()

# The fuzzing build (-DTAV_FUZZ=ON, configured with clang): coverage-guided
# libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer
# for every parser that reads outside input, and nothing else. Only the
# layers the targets read (TAV_FUZZ_LAYERS) join this build; a target whose
# parser sits in a larger layer names the few sources it needs instead.
# scripts/fuzz configures, builds (target tav_fuzzers) and runs them; the
# list of targets, their programs and seed corpora is <build>/fuzzers.txt,
# one "<name> <program> <corpus> [<more seeds>...]" per line.
#
# Each target's seed corpus is the folder corpus/<file name without .cpp>
# beside its *_fuzz.cpp: real-shaped inputs, long ones among them, and every
# input a run ever found a fault with (regress-*).

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TAV_FUZZ needs clang (CC=clang CXX=clang++): libFuzzer is part of clang")
endif()
if(TAV_SANITIZE OR TAV_TESTS OR TAV_BENCH)
  message(FATAL_ERROR "TAV_FUZZ builds the fuzz targets only: configure with "
                      "-DTAV_SANITIZE=OFF -DTAV_TESTS=OFF -DTAV_BENCH=OFF")
endif()

set(TAV_FUZZ_LAYERS platform kxsys common velmix json transport formats)

# Every object of this build carries the coverage the fuzzer steers by and
# both sanitizers; a finding of either aborts the run. Optimised a little
# (the fuzzer's speed), with line tables for the reports.
add_compile_options(-O1 -gline-tables-only -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# The payload instances of every record (common/payload/payload_instances.h)
# are left to the few units that read a payload here.
add_compile_definitions(TAV_IMPLICIT_PAYLOADS)

add_custom_target(tav_fuzzers)
set_property(GLOBAL PROPERTY TAV_FUZZ_LINES "")

# tav_fuzz(<name> <source> [SOURCES <sources>...] [LIBS <libraries>...]
#          [SEEDS <folders>...])
# One libFuzzer program fuzz_<name> from the *_fuzz.cpp <source> (relative
# to the tree), the extra SOURCES and the LIBS; SEEDS are further folders of
# the tree whose files seed it (test data of the same format).
function(tav_fuzz name source)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  set(sources ${CMAKE_SOURCE_DIR}/${source})
  foreach(s ${F_SOURCES})
    list(APPEND sources ${CMAKE_SOURCE_DIR}/${s})
  endforeach()
  add_executable(fuzz_${name} ${sources})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(tav_fuzzers fuzz_${name})
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  set(corpus ${CMAKE_SOURCE_DIR}/${dir}/corpus/${stem})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus ${corpus}")
  endif()
  foreach(s ${F_SEEDS})
    string(APPEND corpus " ${CMAKE_SOURCE_DIR}/${s}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TAV_FUZZ_LINES "${name} $<TARGET_FILE:fuzz_${name}> ${corpus}")
endfunction()

# The targets: called after the layers are added.
function(tav_fuzz_targets)
  tav_fuzz(xml_reader common/xml/scanner_fuzz.cpp LIBS tav_common)
  tav_fuzz(mt_text formats/fuzz/mt_scanner_fuzz.cpp LIBS tav_formats SEEDS formats/testdata)
  tav_fuzz(tavdoc formats/fuzz/tavdoc_reader_fuzz.cpp LIBS tav_formats)
  tav_fuzz(xmlrpc_reply velmix/rpc/xmlrpc_reply_fuzz.cpp LIBS tav_velmix_rpc)
  tav_fuzz(json_package json/package_reader_fuzz.cpp LIBS tav_json)
  tav_fuzz(bin_frame transport/package_fuzz.cpp LIBS tav_transport)
  tav_fuzz(json_frame transport/json_connection_fuzz.cpp LIBS tav_transport)
  tav_fuzz(kx_block kxsys/msg/block_fuzz.cpp LIBS tav_kxsys)
  tav_fuzz(kx_scheme_text kxsys/scheme/scheme_text_fuzz.cpp LIBS tav_kxsys)
  tav_fuzz(kx_ini kxsys/ini/ini_fuzz.cpp LIBS tav_kxsys)
  tav_fuzz(sql_filter database/sql/filter_fuzz.cpp
           SOURCES database/sql/filter.cpp database/sql/dialect.cpp LIBS tav_common ODBC::ODBC)
  tav_fuzz(certificate_list objects/users/certificate_list_fuzz.cpp
           SOURCES objects/users/certificate_list_reader.cpp)
  get_property(lines GLOBAL PROPERTY TAV_FUZZ_LINES)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${text}\n")
endfunction()

# Helpers that keep every layer's CMakeLists short and alike.

# stereovane_library(NAME [UNITY] SOURCES... DEPS ...): one library target per layer.
# The include root is src/, so code includes "runtime/Clock.h", "services/QXLogger.h".
#
# UNITY: with STEREOVANE_UNITY on, the library's sources are compiled a few
# at a time as one unit, so the headers they share are read, and their inline
# functions compiled, once per batch instead of once per file. A library says
# it when its files keep their private names apart (a file whose private
# names meet another's is left out: SKIP_UNITY_BUILD_INCLUSION).
option(STEREOVANE_UNITY "Compile the libraries that allow it in batches (unity build)" OFF)
set(STEREOVANE_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")
# A batch lets a file lean on the includes of the files before it, which a
# build without batches (./run.sh's, a day-to-day tree) does not. With this
# on, target `standalone_sources` compiles each batched source of every test
# program on its own, syntax only (test.sh, in its GCC tree).
option(STEREOVANE_STANDALONE_CHECK "Compile each batched test source on its own too, syntax only" OFF)
function(stereovane_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_UNITY)
    stereovane_unity(${name})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# stereovane_unity(TARGET): with STEREOVANE_UNITY on, TARGET's sources are
# batched once the folder's CMakeLists has said which files stay out.
function(stereovane_unity name)
  if(STEREOVANE_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL stereovane_unity_batches ${name})")
  endif()
endfunction()

# The batches are written here rather than by CMake's own unity build, whose
# batch files include each source by its absolute path. That path would end
# up in the program (the undefined-behaviour checks name a lambda's type by
# the path its file was included by) and in the compiler cache's hash, so a
# clone in another folder would miss. These include each source by its path
# relative to the batch file, and the compiler is handed the batch file's own
# path relative to the build folder (cmake/RelativePaths.sh).
function(stereovane_unity_batches name)
  get_target_property(sources ${name} SOURCES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.unity)
  set(kept "")
  set(batched "")
  set(batch "")
  set(batches "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    set(skip OFF)
    if(source MATCHES "\\.cpp$")
      get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(generated ${source} GENERATED)
      get_source_file_property(options ${source} COMPILE_OPTIONS)
      get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    endif()
    if(NOT source MATCHES "\\.cpp$" OR skip OR generated OR options OR definitions)
      list(APPEND kept ${source})
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${dir} ${path})
    string(APPEND batch "#include \"${relative}\"\n")
    list(APPEND batched ${source})
    math(EXPR count "${count} + 1")
    if(count EQUAL STEREOVANE_UNITY_BATCH)
      file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
      list(APPEND batches ${dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
    list(APPEND batches ${dir}/batch_${index}.cpp)
  endif()
  get_target_property(automoc ${name} AUTOMOC)
  if(automoc)
    # Qt's moc reads the target's sources, batched ones too, for the .moc
    # files they include.
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${name} PRIVATE ${batches})
  else()
    # The batched files leave this target's list only: a file can also be
    # compiled on its own in another target of the folder.
    set_property(TARGET ${name} PROPERTY SOURCES ${kept} ${batches})
  endif()
  get_target_property(standalone ${name} STEREOVANE_STANDALONE)
  if(STEREOVANE_STANDALONE_CHECK AND standalone AND batched)
    add_library(${name}_standalone OBJECT EXCLUDE_FROM_ALL ${batched})
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      set_property(TARGET ${name}_standalone PROPERTY ${property} "$<TARGET_PROPERTY:${name},${property}>")
    endforeach()
    target_compile_options(${name}_standalone PRIVATE -fsyntax-only)
    add_dependencies(standalone_sources ${name}_standalone)
  endif()
endfunction()

# stereovane_test(NAME LABEL [SHARDS n] [OWN_PROCESS] SOURCES... DEPS ...): one
# GoogleTest program, each of its cases registered with CTest under LABEL.
# The cases run together in one process (or n, with GoogleTest's sharding,
# for a long program), registered as the test NAME.run (NAME.0.run ...
# NAME.n-1.run); each case's CTest test then reports that case's own result
# and output from the run (cmake/RunTestProgram.sh, cmake/ReadTestCase.sh),
# and the test NAME (NAME.0 ...) the run's own verdict
# (cmake/CheckTestProgram.sh). OWN_PROCESS, or
# STEREOVANE_TEST_PROCESS_PER_CASE for the whole build, starts each case in a
# process of its own instead.
option(STEREOVANE_TEST_PROCESS_PER_CASE "Run every test case in a process of its own" OFF)
function(stereovane_test name label)
  cmake_parse_arguments(ARG "OWN_PROCESS" "SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_property(TARGET ${name} PROPERTY STEREOVANE_STANDALONE ON)
  stereovane_unity(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(STEREOVANE_TEST_PROCESS_PER_CASE OR ARG_OWN_PROCESS)
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
    return()
  endif()
  set(shards 1)
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  set(results ${CMAKE_CURRENT_BINARY_DIR}/${name}.results)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(run ${name})
    if(shards GREATER 1)
      set(run ${name}.${i})
    endif()
    # The run files every case's output and fails only when it cannot: as
    # the fixture of the case reports, a failed run would leave them all
    # "Not Run". A program run holds all of its cases' time: start it before
    # the one-line case reports, which wait for it anyway. The
    # ThreadSanitizer runs (COST 75) start before it: a fresh build has no
    # timings for CTest to order by, and they are the longest, so started
    # late they would be the run's tail.
    add_test(NAME ${run}.run
      COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/cmake/RunTestProgram.sh ${results} ${shards} ${i} $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${run}.run PROPERTIES LABELS ${label} FIXTURES_SETUP ${name}.run COST 50)
    # The program's own verdict: its status and anything no case accounts
    # for (a crash, a sanitizer's report, leaks found at exit), with the
    # whole output when it failed.
    add_test(NAME ${run}
      COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/cmake/CheckTestProgram.sh ${results} ${shards} ${i})
    set_tests_properties(${run} PROPERTIES LABELS ${label} FIXTURES_REQUIRED ${name}.run)
  endforeach()
  # Discovery lists the cases through the program itself; each listed case
  # is then read back from the run instead of started again.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/bin/sh;${PROJECT_SOURCE_DIR}/cmake/ReadTestCase.sh;${results};${shards}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label} FIXTURES_REQUIRED ${name}.run
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()

# stereovane_bench(NAME [NO_RUN] [XVFB WxH] [ENVIRONMENT vars...] SOURCES...
# DEPS ...): one Google Benchmark program, registered to run once (below)
# unless NO_RUN says that its folder registers the run itself.
function(stereovane_bench name)
  cmake_parse_arguments(ARG "NO_RUN" "XVFB" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  if(NOT ARG_NO_RUN)
    set(xvfb)
    if(ARG_XVFB)
      set(xvfb XVFB ${ARG_XVFB})
    endif()
    stereovane_bench_run(${name} ${xvfb} ENVIRONMENT ${ARG_ENVIRONMENT} COMMAND $<TARGET_FILE:${name}>)
  endif()
endfunction()

# stereovane_bench_run(NAME [XVFB WxH] [ENVIRONMENT vars...] COMMAND ...): with
# the tests on, CTest runs the bench once, for the shortest time each of its
# measurements allows (bench.NAME, label bench), so that a bench that no
# longer builds, aborts or leaks fails like a test; its figures mean nothing
# in a sanitized build. XVFB: under an X server of its own.
set(STEREOVANE_BENCH_ONCE --benchmark_min_time=0.01)
function(stereovane_bench_run name)
  cmake_parse_arguments(ARG "" "XVFB" "ENVIRONMENT;COMMAND" ${ARGN})
  if(NOT STEREOVANE_TESTS)
    return()
  endif()
  if(ARG_XVFB)
    stereovane_xvfb_test(bench.${name} bench ${ARG_XVFB} ${ARG_COMMAND} ${STEREOVANE_BENCH_ONCE})
  else()
    add_test(NAME bench.${name} COMMAND ${ARG_COMMAND} ${STEREOVANE_BENCH_ONCE}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(bench.${name} PROPERTIES LABELS bench)
  endif()
  if(ARG_ENVIRONMENT AND TEST bench.${name})
    set_property(TEST bench.${name} APPEND PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
endfunction()

# stereovane_fuzzer(NAME LABEL SOURCES... DEPS ...): a libFuzzer target in the
# fuzz build; in the test build, CTest replays its corpus (fuzz/corpus/NAME)
# through the binary the fuzz build made, with its dictionary (NAME.dict
# beside the target's sources) when it has one, so a broken dictionary fails.
# Fuzzing itself: build/fuzz/<folder>/NAME -dict=<folder>/NAME.dict fuzz/corpus/NAME
function(stereovane_fuzzer name label)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(STEREOVANE_FUZZ OR STEREOVANE_FUZZ_IN_TESTS)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(STEREOVANE_FUZZ)
      add_dependencies(fuzzers ${name})
    else()
      # The libraries of a test build carry no coverage instrumentation, but
      # the target's own code does, and replaying a corpus needs none.
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    endif()
  endif()
  set(binary)
  if(STEREOVANE_FUZZ_IN_TESTS)
    set(binary $<TARGET_FILE:${name}>)
  elseif(STEREOVANE_TESTS AND STEREOVANE_FUZZ_BIN_DIR)
    set(binary ${STEREOVANE_FUZZ_BIN_DIR}/${rel}/${name})
  endif()
  if(binary)
    set(dictionary)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
      set(dictionary -dict=${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
    endif()
    add_test(NAME fuzz.${name}
      COMMAND ${binary} -runs=0 -rss_limit_mb=2048 ${dictionary} ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS ${label})
  endif()
endfunction()

# stereovane_tsan_tests(PROGRAM LABEL FILTER [SHARDS n | XVFB WxH]): the tests of a test
# program (made with stereovane_test in the same folder) that run real threads,
# again from the ThreadSanitizer build. FILTER is a GoogleTest filter
# ("RealWorld.*:RuntimeShared.*"). In the ThreadSanitizer build the program
# joins the `tsan_tests` target, which test.sh builds there; in the test build
# (STEREOVANE_TSAN_BIN_DIR set) CTest runs the filtered tests of that binary as
# tsan.PROGRAM, or split into tsan.PROGRAM.0 ... n-1 with GoogleTest's sharding
# so that long runs spread over CTest's jobs, or under an X server of its own
# (XVFB, as stereovane_xvfb_test does). With SOURCES, the ThreadSanitizer
# build makes PROGRAM_tsan from only those of the program's sources (the files
# that hold the filtered tests) instead of the whole program. Call it once per
# program.
function(stereovane_tsan_tests program label filter)
  cmake_parse_arguments(ARG "" "SHARDS;XVFB" "SOURCES" ${ARGN})
  set(target ${program})
  if(ARG_SOURCES)
    set(target ${program}_tsan)
  endif()
  if(STEREOVANE_THREAD_SANITIZE)
    if(ARG_SOURCES)
      add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
      stereovane_unity(${target})
      foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
        set_property(TARGET ${target} PROPERTY ${property} "$<TARGET_PROPERTY:${program},${property}>")
      endforeach()
    endif()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/OpenCVOneThread.cpp)
    add_dependencies(tsan_tests ${target})
  elseif(STEREOVANE_TSAN_BIN_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    set(binary ${STEREOVANE_TSAN_BIN_DIR}/tests/${rel}/${target})
    # Uninstrumented system libraries: see scripts/tsan.supp.
    set(env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp")
    if(ARG_XVFB)
      # A program that needs an X server of its own, as in the test build.
      stereovane_xvfb_test(tsan.${program} ${label} ${ARG_XVFB} ${binary} --gtest_filter=${filter})
      set_property(TEST tsan.${program} APPEND PROPERTY ENVIRONMENT "${env}")
    elseif(ARG_SHARDS)
      math(EXPR last "${ARG_SHARDS} - 1")
      foreach(i RANGE ${last})
        add_test(NAME tsan.${program}.${i} COMMAND ${binary} --gtest_filter=${filter})
        set_tests_properties(tsan.${program}.${i} PROPERTIES LABELS ${label} COST 75
          ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
      endforeach()
    else()
      add_test(NAME tsan.${program} COMMAND ${binary} --gtest_filter=${filter})
      set_tests_properties(tsan.${program} PROPERTIES LABELS ${label} COST 75 ENVIRONMENT "${env}")
    endif()
  endif()
endfunction()

# stereovane_xvfb_test(NAME LABEL SCREEN COMMAND...): a test under an X server
# of its own (SCREEN is WIDTHxHEIGHT), Qt on xcb. The servers take turns
# (xvfb-run -a started twice at once can pick one display), and -noreset keeps
# a server from resetting, and refusing connections for a moment, each time
# its last client leaves between two tests.
find_program(XVFB_RUN xvfb-run)
function(stereovane_xvfb_test name label screen)
  if(NOT XVFB_RUN)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 ${screen}x24 -noreset" ${ARGN})
  # The X server tests take turns, so they start early, before the tests that
  # can run side by side.
  set_tests_properties(${name} PROPERTIES LABELS ${label} RESOURCE_LOCK xvfb COST 100
    ENVIRONMENT "QT_QPA_PLATFORM=xcb" WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

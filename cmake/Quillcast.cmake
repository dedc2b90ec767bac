# Target helpers: libraries, test programs, benchmarks and fuzzers are found by globbing their folders.

# quillcast_library(NAME DIR [EXCLUDE file...] [EXCLUDE_TESTS])
function(quillcast_library name dir)
  cmake_parse_arguments(ARG "EXCLUDE_TESTS" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/${dir}/${ex}")
  endforeach()
  if(ARG_EXCLUDE_TESTS)
    list(FILTER sources EXCLUDE REGEX "Tests\\.cpp$")
  endif()
  if(NOT sources)
    set(stub "${CMAKE_BINARY_DIR}/stubs/${name}.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet.\n")
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
endfunction()

# One test program per folder of tests/ that holds *Tests.cpp files: tests/platform/Dispatch gives
# test_platform_Dispatch. Helpers shared by tests live in tests/support and are linked into all.
function(quillcast_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*Tests.cpp")
  set(libs quillcast_peer quillcast_mac)
  set(dirs "")
  foreach(t IN LISTS tests)
    get_filename_component(d "${t}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${d}")
    string(REPLACE "/" "_" tname "test_${rel}")
    file(GLOB dtests CONFIGURE_DEPENDS "${d}/*Tests.cpp")
    add_executable(${tname} ${dtests} ${support})
    target_link_libraries(${tname} PRIVATE ${libs} GTest::gtest GTest::gtest_main GTest::gmock)
    # The update tests run a loopback HTTPS server of their own.
    if(tname MATCHES "SoftwareUpdate")
      target_link_libraries(${tname} PRIVATE OpenSSL::SSL)
    endif()
    target_include_directories(${tname} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(${tname} PRIVATE QUILLCAST_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
    # Tests of the real usbmux daemon start it on its one fixed socket: never two at once.
    set(lock "")
    if(tname MATCHES "RealUSBMuxd")
      set(lock RESOURCE_LOCK usbmuxd)
    endif()
    # The GTK tests (tray, web view, GLib's loop) and the settings page's tests in the engine (tests/e2e) run
    # under a virtual X server, one at a time.
    if((tname STREQUAL "test_platform_Gtk" OR tname STREQUAL "test_e2e") AND WEBKITGTK_FOUND)
      target_link_libraries(${tname} PRIVATE PkgConfig::WEBKITGTK)
      target_compile_definitions(${tname} PRIVATE QUILLCAST_HAVE_GTK=1)
      find_program(XVFB_RUN xvfb-run)
      if(XVFB_RUN)
        set_target_properties(${tname} PROPERTIES CROSSCOMPILING_EMULATOR "${XVFB_RUN};-a;-s;-screen 0 1280x800x24")
      endif()
      # GTK, fontconfig, D-Bus and JavaScriptCore keep allocations for the life of the process.
      set(lock RESOURCE_LOCK xserver ENVIRONMENT
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/platform/Gtk/lsan-suppressions.txt")
    endif()
    # The end-to-end tests also start the application and the simulated iPad as processes.
    if(tname STREQUAL "test_e2e")
      target_compile_definitions(${tname} PRIVATE QUILLCAST_APP_PATH="$<TARGET_FILE:quillcast>"
                                 QUILLCAST_SIM_IPAD_PATH="$<TARGET_FILE:quillcast-sim-ipad>")
      add_dependencies(${tname} quillcast quillcast-sim-ipad)
      # They read the display's windows of the application's process.
      target_link_libraries(${tname} PRIVATE X11::X11)
    endif()
    gtest_discover_tests(${tname} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${lock})
    if((tname STREQUAL "test_platform_Gtk" OR tname STREQUAL "test_e2e") AND WEBKITGTK_FOUND)
      # The page tests keep their PNGs in the build folder, never in the folder they run from.
      target_compile_definitions(${tname} PRIVATE
        QUILLCAST_SNAPSHOT_DIR="${CMAKE_BINARY_DIR}/settings-page-snapshots")
      # In CI a test that finds no display must fail, not skip: run one without a display and expect
      # it to fail for that reason.
      if(tname STREQUAL "test_e2e")
        set(probe SettingsPageLiveTest.ThePageReportsReadyWithAnEmptyPayloadAndRendersTheSnapshot)
        set(ciname SettingsPageInCI.withoutADisplayThePageTestsFail)
      else()
        set(probe GLibMainLoopLiveTest.*)
        set(ciname GtkInCI.withoutADisplayTheGtkTestsFail)
      endif()
      add_test(NAME ${ciname} COMMAND env -u DISPLAY -u WAYLAND_DISPLAY CI=true
               $<TARGET_FILE:${tname}> --gtest_filter=${probe})
      set_tests_properties(${ciname} PROPERTIES TIMEOUT 60
        PASS_REGULAR_EXPRESSION "no display: GTK cannot start \\(CI=true: this test must run\\)")
    endif()
  endforeach()
endfunction()

# One benchmark program per bench/*.cpp file.
function(quillcast_benchmarks)
  find_package(benchmark REQUIRED)
  file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
  foreach(b IN LISTS benches)
    get_filename_component(n "${b}" NAME_WE)
    add_executable(bench_${n} "${b}")
    target_link_libraries(bench_${n} PRIVATE quillcast_peer quillcast_mac benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()

# One libFuzzer program per fuzz/*.cpp file; fuzz/corpus/<name>/ holds its seeds when present.
function(quillcast_fuzzers)
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*.cpp")
  foreach(f IN LISTS fuzzers)
    get_filename_component(n "${f}" NAME_WE)
    add_executable(fuzz_${n} "${f}")
    target_link_libraries(fuzz_${n} PRIVATE quillcast_peer quillcast_mac)
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# hallix-sim.exe: the host stand-in built for Windows, on winsim.dll (the Win32 back end and the
# stand-in DLLs of platform/winsim/pe/pe.cmake), the Windows GLib and json-glib, and kvtools.dll.
# The sweeps, the random runs and the registry import/export stay in the Linux build; a reboot ends the program
# (boot segments, host/src/bootSegment.h). Every scenario and variant is a CTest test under
# Wine, label wine-scenario, through wine-scenario.sh. Included from windows/CMakeLists.txt
# after pe.cmake.
set(HOST_DIR ${HALLIX_ROOT}/host)
set(HALLIX_SCENARIO_DIR ${HALLIX_ROOT}/scenarios)
pkg_check_modules(SIM_GIO REQUIRED IMPORTED_TARGET gio-2.0)
if(NOT TARGET PkgConfig::JSONGLIB)
  pkg_check_modules(JSONGLIB REQUIRED IMPORTED_TARGET json-glib-1.0)
endif()

# The default scenario compiled in, by the build machine's own glib-compile-resources.
find_program(HALLIX_NATIVE_COMPILE_RESOURCES glib-compile-resources PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(SIM_RESOURCES ${CMAKE_BINARY_DIR}/hallixSimResources.c)
add_custom_command(
  OUTPUT ${SIM_RESOURCES}
  COMMAND ${HALLIX_NATIVE_COMPILE_RESOURCES} --target=${SIM_RESOURCES} --sourcedir=${HALLIX_SCENARIO_DIR}
          --generate-source ${HOST_DIR}/hallix-sim.gresource.xml
  DEPENDS ${HOST_DIR}/hallix-sim.gresource.xml ${HALLIX_SCENARIO_DIR}/default.json
  VERBATIM)

file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${HOST_DIR}/src/*.cpp)
list(REMOVE_ITEM SIM_SOURCES ${HOST_DIR}/src/faultSweep.cpp ${HOST_DIR}/src/sweepChecks.cpp
     ${HOST_DIR}/src/registryOptions.cpp ${HOST_DIR}/src/randomCase.cpp ${HOST_DIR}/src/randomOracle.cpp
     ${HOST_DIR}/src/randomRun.cpp ${HOST_DIR}/src/childRun.cpp)
enable_language(RC)
add_executable(hallix_sim ${SIM_SOURCES} ${SIM_RESOURCES} ${HOST_DIR}/testhost/serviceObject.cpp
               ${HOST_DIR}/testhost/threadPool.cpp ${HOST_DIR}/testhost/hypervisor.cpp
               ${HALLIX_ROOT}/lib/jsonread/src/jsonRead.cpp ${HALLIX_ROOT}/lib/jsonread/src/jsonParse.cpp
               ${HALLIX_ROOT}/contract/wine/contract.rc)
set_target_properties(hallix_sim PROPERTIES OUTPUT_NAME hallix-sim)
target_compile_definitions(hallix_sim PRIVATE HALLIX_SIM_WINE HALLIX_SIM_VERSION="${HALLIX_VERSION}"
                           HALLIX_PLUGIN_PATH="hallix.dll"
                           HALLIX_INSTALLED_PLUGIN="hallix.dll")
target_include_directories(hallix_sim PRIVATE ${HOST_DIR}/src ${HOST_DIR}/testhost ${HALLIX_ROOT}/lib/jsonread/include)
target_link_libraries(hallix_sim PRIVATE winsim kvtools PkgConfig::GLIB PkgConfig::JSONGLIB PkgConfig::SIM_GIO)
add_dependencies(hallix_sim hallix winsim_standins)

if(HALLIX_TESTS)
  find_program(HALLIX_WINE64 wine64 HINTS /usr/lib/wine REQUIRED)
  find_program(HALLIX_WINESERVER wineserver HINTS /usr/lib/wine REQUIRED)
  # The driver: the prefix made once in wine-scenario/, a copy of it per run. The DLLs that
  # stand in for system libraries go into the copy's System32, cfgmgr32.dll beside the program.
  set(WINE_SCENARIO ${CMAKE_CURRENT_LIST_DIR}/wine-scenario.sh ${CMAKE_BINARY_DIR}/wine-scenario
      ${HALLIX_WINE64} ${HALLIX_WINESERVER} ${HALLIX_WINDOWS_PREFIX}/bin
      "$<TARGET_FILE:winsim>:$<TARGET_FILE:newdev_forwarder>:$<TARGET_FILE:mi_forwarder>"
      "$<TARGET_FILE:hallix_sim>:$<TARGET_FILE:cfgmgr32_forwarder>:$<TARGET_FILE:hallix>:$<TARGET_FILE:kvtools>")

  # One test per scenario and per variant, as the Linux build has them.
  include(${HOST_DIR}/scenarioVariants.cmake)
  file(GLOB SIM_SCENARIOS CONFIGURE_DEPENDS ${HALLIX_SCENARIO_DIR}/*.json)
  set(SIM_TESTS)
  foreach(scenario ${SIM_SCENARIOS})
    get_filename_component(scenarioName ${scenario} NAME_WE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scenario})
    add_test(NAME wine-scenario.${scenarioName} COMMAND ${WINE_SCENARIO} ${scenario})
    list(APPEND SIM_TESTS wine-scenario.${scenarioName})
    hallix_scenario_variants(${scenario} variantNames)
    foreach(variantName ${variantNames})
      add_test(NAME wine-scenario.${scenarioName}.${variantName}
               COMMAND ${WINE_SCENARIO} ${scenario} --variant ${variantName})
      list(APPEND SIM_TESTS wine-scenario.${scenarioName}.${variantName})
    endforeach()
  endforeach()
  # Each run has its own prefix and wineserver, so they run side by side; 77 is a scenario
  # that requires what Wine lacks.
  set_tests_properties(${SIM_TESTS} PROPERTIES LABELS wine-scenario TIMEOUT 420 SKIP_RETURN_CODE 77
                       FIXTURES_REQUIRED wine_scenario_prefix)
  # A call Wine answers itself is not logged: an expectation on it must be required, not passed.
  add_test(NAME wine-scenario.unlogged_call_refused
           COMMAND ${WINE_SCENARIO} ${CMAKE_CURRENT_LIST_DIR}/tests/unloggedCall.json)
  set_tests_properties(wine-scenario.unlogged_call_refused PROPERTIES LABELS wine-scenario TIMEOUT 120
                       FIXTURES_REQUIRED wine_scenario_prefix PASS_REGULAR_EXPRESSION
                       "events\\[0\\]\\.expect: a call of RegDeleteTreeW is not logged under Wine; the scenario must require \"winsim-calls\"")
  add_test(NAME wine-scenario.template_prefix_removed COMMAND ${WINE_SCENARIO} --remove)
  set_tests_properties(wine-scenario.template_prefix_removed PROPERTIES LABELS wine-scenario
                       FIXTURES_CLEANUP wine_scenario_prefix)
endif()

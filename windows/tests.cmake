# The contract suite and the plug-in's registry tests as PE programs, built against mingw's
# Windows headers and GoogleTest from /usr/src/googletest, and run by CTest under Wine through
# wine-run.sh (one prefix and one persistent wineserver for the whole run). The programs, the
# DLLs the suite reads and loads and the shipped driver lie together in tests/.
enable_language(RC)
set(CONTRACT_DIR ${HALLIX_ROOT}/contract)
set(PE_DIR ${CONTRACT_DIR}/pe)
set(TESTS_DIR ${CMAKE_BINARY_DIR}/tests)

set(GTEST_SRC /usr/src/googletest/googletest)
add_library(gtest_pe STATIC ${GTEST_SRC}/src/gtest-all.cc ${GTEST_SRC}/src/gtest_main.cc)
target_include_directories(gtest_pe PRIVATE ${GTEST_SRC} PUBLIC ${GTEST_SRC}/include)

# The DLLs of the suite: one source, each with its own export.
function(contract_pe_dll name export)
  add_library(contract_${name} SHARED ${PE_DIR}/contractDll.c ${ARGN})
  target_compile_definitions(contract_${name} PRIVATE CONTRACT_DLL_EXPORT=${export})
  target_include_directories(contract_${name} PRIVATE ${PE_DIR})
  set_target_properties(contract_${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${TESTS_DIR})
endfunction()
contract_pe_dll(versioned ContractVersioned ${PE_DIR}/versioned.rc)
contract_pe_dll(plain ContractPlain)
contract_pe_dll(apponly ContractAppOnly)
contract_pe_dll(newdev ContractPlantedNewdev)
add_custom_command(
  OUTPUT ${TESTS_DIR}/hallixcontractdrv.sys ${TESTS_DIR}/hallixcontractdrv.inf
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:contract_versioned> ${TESTS_DIR}/hallixcontractdrv.sys
  COMMAND ${CMAKE_COMMAND} -E copy ${PE_DIR}/hallixcontractdrv.inf ${TESTS_DIR}/hallixcontractdrv.inf
  DEPENDS contract_versioned ${PE_DIR}/hallixcontractdrv.inf
  COMMENT "Shipped driver of the discovery tests")
add_custom_target(contract_pe_files DEPENDS ${TESTS_DIR}/hallixcontractdrv.sys ${TESTS_DIR}/hallixcontractdrv.inf
                  contract_plain contract_apponly contract_newdev)

find_program(HALLIX_WINE64 wine64 HINTS /usr/lib/wine REQUIRED)
find_program(HALLIX_WINESERVER wineserver HINTS /usr/lib/wine REQUIRED)
set(WINE_RUN_DIR ${CMAKE_BINARY_DIR}/wine)
set(WINE_RUN ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh ${WINE_RUN_DIR} ${HALLIX_WINE64} ${HALLIX_WINESERVER})

# A GoogleTest program with the manifest declaring Windows 10, in `folder`, finding the other
# DLLs it needs in bin/ and the GLib prefix; its tests are discovered and run one Wine process
# each, one at a time (they share the prefix's registry). WINE_DIR: another wine-run.sh folder
# (a prefix of its own) with FIXTURE its fixture and lock; DLL_DIRS: in place of bin/ and the
# GLib prefix; ENVIRONMENT: of its tests.
function(hallix_pe_test name folder)
  cmake_parse_arguments(ARG "" "WINE_DIR;FIXTURE;DLL_DIRS" "SOURCES;INCLUDES;LIBRARIES;ENVIRONMENT" ${ARGN})
  if(NOT ARG_WINE_DIR)
    set(ARG_WINE_DIR ${WINE_RUN_DIR})
    set(ARG_FIXTURE wine_prefix)
  endif()
  if(NOT ARG_DLL_DIRS)
    set(ARG_DLL_DIRS ${CMAKE_BINARY_DIR}/bin:${HALLIX_WINDOWS_PREFIX}/bin)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${CONTRACT_DIR}/wine/contract.rc)
  target_include_directories(${name} PRIVATE ${CONTRACT_DIR}/wine ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE gtest_pe ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder}
                        CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh;${ARG_WINE_DIR};${HALLIX_WINE64};${HALLIX_WINESERVER};${ARG_DLL_DIRS}")
  gtest_discover_tests(${name} TEST_PREFIX windows. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS windows TIMEOUT 60 RESOURCE_LOCK ${ARG_FIXTURE}
                                  FIXTURES_REQUIRED ${ARG_FIXTURE} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# A program of the contract suite, beside the suite's DLLs.
function(contract_pe_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  hallix_pe_test(${name} ${TESTS_DIR}
    SOURCES ${ARG_SOURCES} ${CONTRACT_DIR}/src/contractCommon.cpp ${CONTRACT_DIR}/src/contractWine.cpp
    INCLUDES ${CONTRACT_DIR}/include
    LIBRARIES ${ARG_LIBRARIES})
  add_dependencies(${name} contract_pe_files)
endfunction()

file(GLOB CONTRACT_TEST_SOURCES CONFIGURE_DEPENDS ${CONTRACT_DIR}/tests/*.cpp)
contract_pe_test(contract_pe_tests SOURCES ${CONTRACT_TEST_SOURCES} LIBRARIES advapi32 shell32 version)

# The plug-in's registry-backed operations, on its objects; the management interface is not
# part of this run (contractWineMi.cpp stops the program should a test reach it).
file(GLOB CONTRACT_PLUGIN_SOURCES CONFIGURE_DEPENDS ${CONTRACT_DIR}/plugin/*.cpp)
contract_pe_test(plugin_pe_tests
  SOURCES ${CONTRACT_PLUGIN_SOURCES} ${CONTRACT_DIR}/src/contractWineMi.cpp
  LIBRARIES hallix_objects)
target_include_directories(plugin_pe_tests PRIVATE ${HALLIX_ROOT}/host/testhost)

# hallix.dll loaded with GModule by a PE host, with the test host's service object. The host, its
# driver files and its mi.dll of a machine without disks lie in loadtest/, with copies of
# hallix.dll and kvtools.dll: bin/ holds only what ships.
set(LOAD_DIR ${CMAKE_BINARY_DIR}/loadtest)
hallix_pe_test(hallix_load_tests ${LOAD_DIR}
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/loadTest.cpp ${HALLIX_ROOT}/host/testhost/serviceObject.cpp
          ${CONTRACT_DIR}/src/contractCommon.cpp ${CONTRACT_DIR}/src/contractWine.cpp
  INCLUDES ${HALLIX_ROOT}/host/testhost ${CONTRACT_DIR}/include
  LIBRARIES kvtools PkgConfig::GLIB advapi32 shell32 version)
# Its driver files: the shipped one (the suite's versioned file) with its INF beside the host,
# and a newer image the test puts where the service's ImagePath points.
contract_pe_dll(newerdrv ContractNewerDriver ${CMAKE_CURRENT_SOURCE_DIR}/tests/newerDriver.rc)
set_target_properties(contract_newerdrv PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOAD_DIR} SUFFIX .sys)
add_library(mi_empty SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/emptyMi.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/emptyMi.def)
target_link_libraries(mi_empty PRIVATE mingw_mi)
set_target_properties(mi_empty PROPERTIES PREFIX "" OUTPUT_NAME mi RUNTIME_OUTPUT_DIRECTORY ${LOAD_DIR})
set(LOAD_DRIVER ${LOAD_DIR}/loadtestdrv)
add_custom_command(
  OUTPUT ${LOAD_DRIVER}.sys ${LOAD_DRIVER}.inf ${LOAD_DIR}/hallix.dll ${LOAD_DIR}/kvtools.dll
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:contract_versioned> ${LOAD_DRIVER}.sys
  COMMAND ${CMAKE_COMMAND} -E copy ${PE_DIR}/hallixcontractdrv.inf ${LOAD_DRIVER}.inf
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hallix> $<TARGET_FILE:kvtools> ${LOAD_DIR}
  DEPENDS contract_versioned ${PE_DIR}/hallixcontractdrv.inf hallix kvtools
  COMMENT "Files of the load test")
add_custom_target(load_test_files DEPENDS ${LOAD_DRIVER}.sys ${LOAD_DRIVER}.inf ${LOAD_DIR}/hallix.dll
                  ${LOAD_DIR}/kvtools.dll contract_newerdrv mi_empty)
add_dependencies(hallix_load_tests load_test_files)
add_test(NAME windows.PluginLoadOnWindows81.Refused
         COMMAND ${WINE_RUN} ${HALLIX_WINDOWS_PREFIX}/bin --windows-version win81 $<TARGET_FILE:hallix_load_tests>
                 --gtest_also_run_disabled_tests --gtest_filter=PluginLoad.DISABLED_RefusedOnWindows81)
set_tests_properties(windows.PluginLoadOnWindows81.Refused PROPERTIES
                     LABELS windows TIMEOUT 60 RESOURCE_LOCK wine_prefix FIXTURES_REQUIRED wine_prefix)
add_test(NAME windows.PluginRequestWithoutNewdev.Fails
         COMMAND ${WINE_RUN} ${HALLIX_WINDOWS_PREFIX}/bin $<TARGET_FILE:hallix_load_tests>
                 --gtest_also_run_disabled_tests --gtest_filter=PluginRequest.DISABLED_WithoutNewdevTheInstallationFails)
set_tests_properties(windows.PluginRequestWithoutNewdev.Fails PROPERTIES ENVIRONMENT WINEDLLOVERRIDES=newdev=
                     LABELS windows TIMEOUT 60 RESOURCE_LOCK wine_prefix FIXTURES_REQUIRED wine_prefix)

# The prefix is made by the first program run (the tests' discovery); the run ends with its
# wineserver stopped and the prefix removed.
add_test(NAME windows.wine_prefix_removed COMMAND ${WINE_RUN} --stop)
set_tests_properties(windows.wine_prefix_removed PROPERTIES LABELS windows FIXTURES_CLEANUP wine_prefix)

# The reboot case in two halves around a restart of the wineserver.
add_test(NAME windows.RegistryRebootContract.RebootBetweenHalves
         COMMAND ${WINE_RUN} ${CMAKE_BINARY_DIR}/bin:${HALLIX_WINDOWS_PREFIX}/bin --reboot-between
                 RegistryRebootContract.DISABLED_RebootFirstHalf RegistryRebootContract.DISABLED_RebootSecondHalf
                 $<TARGET_FILE:contract_pe_tests>)
set_tests_properties(windows.RegistryRebootContract.RebootBetweenHalves PROPERTIES
                     LABELS windows TIMEOUT 120 RESOURCE_LOCK wine_prefix FIXTURES_REQUIRED wine_prefix)

# The stand-in DLLs as the plug-in meets them under Wine, in a prefix of their own: winsim.dll,
# mi.dll and newdev.dll in its system folder (newdev.dll as a native override of Wine's),
# cfgmgr32.dll beside the program, a native override for its processes alone.
set(STANDIN_DIR ${CMAKE_BINARY_DIR}/standintest)
set(STANDIN_WINE_DIR ${CMAKE_BINARY_DIR}/wine-standins)
set(STANDIN_WINE_RUN ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh ${STANDIN_WINE_DIR} ${HALLIX_WINE64} ${HALLIX_WINESERVER})
set(STANDIN_OVERRIDES WINEDLLOVERRIDES=newdev,cfgmgr32=n)
# The stand-ins' folder is on the program's path too, for its discovery, which runs before they
# are placed; the system folder comes first in the search.
set(STANDIN_DLL_DIRS ${WINSIM_STANDINS_DIR}:${HALLIX_WINDOWS_PREFIX}/bin)
hallix_pe_test(standin_pe_tests ${STANDIN_DIR} WINE_DIR ${STANDIN_WINE_DIR} FIXTURE standin_prefix
  DLL_DIRS ${STANDIN_DLL_DIRS}
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/standinTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/standinMachine.cpp
  LIBRARIES mingw_mi mingw_mi_import cfgmgr32 $<TARGET_LINKER_FILE:winsim> PkgConfig::GLIB PkgConfig::JSONGLIB
  ENVIRONMENT ${STANDIN_OVERRIDES})
# winsim's headers for its control's source alone: they declare the names <windows.h> does. The
# import library is linked by its file, which brings no include folders, after mi.dll's and
# cfgmgr32.dll's (winsim.dll exports the same names, and the first library to have one wins).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/standinMachine.cpp PROPERTIES
                            INCLUDE_DIRECTORIES "${WINSIM_DIR}/sdk;${WINSIM_DIR}/control")
add_dependencies(standin_pe_tests winsim_standins)
add_custom_command(TARGET standin_pe_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:cfgmgr32_forwarder> ${STANDIN_DIR}
  COMMENT "cfgmgr32.dll beside the stand-in tests")
add_test(NAME windows.standins_placed
         COMMAND ${CMAKE_COMMAND} "-DWINE_RUN=${STANDIN_WINE_RUN}" -DDLL_DIRS=${HALLIX_WINDOWS_PREFIX}/bin
                 -DPREFIX=${STANDIN_WINE_DIR}/prefix -DSTANDINS=${WINSIM_STANDINS_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/placeStandins.cmake)
set_tests_properties(windows.standins_placed PROPERTIES LABELS windows TIMEOUT 120 RESOURCE_LOCK standin_prefix
                     FIXTURES_SETUP standin_prefix)
add_test(NAME windows.StandinReboot.StateKeptAndPendingApplied
         COMMAND ${STANDIN_WINE_RUN} ${STANDIN_DLL_DIRS} --reboot-between
                 Standins.DISABLED_RebootFirstHalf Standins.DISABLED_RebootSecondHalf $<TARGET_FILE:standin_pe_tests>)
set_tests_properties(windows.StandinReboot.StateKeptAndPendingApplied PROPERTIES
                     LABELS windows TIMEOUT 120 RESOURCE_LOCK standin_prefix FIXTURES_REQUIRED standin_prefix
                     ENVIRONMENT ${STANDIN_OVERRIDES})
add_test(NAME windows.standin_prefix_removed COMMAND ${STANDIN_WINE_RUN} --stop)
set_tests_properties(windows.standin_prefix_removed PROPERTIES LABELS windows FIXTURES_CLEANUP standin_prefix)

# The Win32 back end of winsim.dll.
include(${CMAKE_CURRENT_SOURCE_DIR}/tests/win32Backend.cmake)

# The strict JSON reading, the Linux build's table of texts on json-glib for Windows, and the
# program whose verdicts windows.json_verdicts_as_on_linux compares with the Linux build's.
set(JSONREAD_DIR ${HALLIX_ROOT}/lib/jsonread)
set(JSONREAD_SOURCES ${JSONREAD_DIR}/src/jsonRead.cpp ${JSONREAD_DIR}/src/jsonParse.cpp)
hallix_pe_test(jsonread_pe_tests ${CMAKE_BINARY_DIR}/jsonreadtest
  SOURCES ${JSONREAD_DIR}/tests/jsonParseTest.cpp ${JSONREAD_DIR}/tests/jsonReadTest.cpp ${JSONREAD_SOURCES}
  INCLUDES ${JSONREAD_DIR}/include
  LIBRARIES PkgConfig::JSONGLIB PkgConfig::GLIB)
add_executable(jsonread_verdicts ${JSONREAD_DIR}/tests/jsonVerdicts.cpp ${JSONREAD_SOURCES})
target_include_directories(jsonread_verdicts PRIVATE ${JSONREAD_DIR}/include)
target_link_libraries(jsonread_verdicts PRIVATE PkgConfig::JSONGLIB PkgConfig::GLIB)
set_target_properties(jsonread_verdicts PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/jsonreadtest)

# hallix.dll loaded by the PE host on a machine with SAS disks, in the stand-ins' prefix: the
# request and the pre-shutdown, a restart of the wineserver, the machine's reboot through the
# driver change and the restore, all through the stand-ins' management interface. The host, the
# plug-in, kvtools.dll, cfgmgr32.dll and the shipped package lie in disktest/.
set(DISK_DIR ${CMAKE_BINARY_DIR}/disktest)
hallix_pe_test(hallix_disk_load_tests ${DISK_DIR} WINE_DIR ${STANDIN_WINE_DIR} FIXTURE standin_prefix
  DLL_DIRS ${STANDIN_DLL_DIRS}
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/diskLoadTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/standinMachine.cpp
          ${HALLIX_ROOT}/host/testhost/serviceObject.cpp ${HALLIX_ROOT}/host/testhost/threadPool.cpp
          ${CONTRACT_DIR}/src/contractCommon.cpp ${CONTRACT_DIR}/src/contractWine.cpp
  INCLUDES ${HALLIX_ROOT}/host/testhost ${CONTRACT_DIR}/include
  LIBRARIES kvtools $<TARGET_LINKER_FILE:winsim> PkgConfig::GLIB PkgConfig::JSONGLIB advapi32 shell32 version
  ENVIRONMENT ${STANDIN_OVERRIDES})
set(DISK_DRIVER ${DISK_DIR}/loadtestdrv)
add_custom_command(
  OUTPUT ${DISK_DRIVER}.sys ${DISK_DRIVER}.inf ${DISK_DIR}/hallix.dll ${DISK_DIR}/kvtools.dll ${DISK_DIR}/cfgmgr32.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DISK_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:contract_versioned> ${DISK_DRIVER}.sys
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/tests/loadtestdrv.inf ${DISK_DRIVER}.inf
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hallix> $<TARGET_FILE:kvtools> $<TARGET_FILE:cfgmgr32_forwarder>
          ${DISK_DIR}
  DEPENDS contract_versioned ${CMAKE_CURRENT_SOURCE_DIR}/tests/loadtestdrv.inf hallix kvtools cfgmgr32_forwarder
  COMMENT "Files of the disk load test")
add_custom_target(disk_load_test_files DEPENDS ${DISK_DRIVER}.sys ${DISK_DRIVER}.inf ${DISK_DIR}/hallix.dll
                  ${DISK_DIR}/kvtools.dll ${DISK_DIR}/cfgmgr32.dll)
add_dependencies(hallix_disk_load_tests disk_load_test_files winsim_standins)
add_test(NAME windows.PluginDiskReboot.RequestPreShutdownRebootRestore
         COMMAND ${STANDIN_WINE_RUN} ${STANDIN_DLL_DIRS} --reboot-between
                 PluginDisks.DISABLED_RequestAndPreShutdown PluginDisks.DISABLED_RebootAndRestore
                 $<TARGET_FILE:hallix_disk_load_tests>)
set_tests_properties(windows.PluginDiskReboot.RequestPreShutdownRebootRestore PROPERTIES
                     LABELS windows TIMEOUT 120 RESOURCE_LOCK standin_prefix FIXTURES_REQUIRED standin_prefix
                     ENVIRONMENT ${STANDIN_OVERRIDES})

# winsim.dll's Win32 back end under Wine (win32BackendTest.cpp): the tests one process runs in a
# prefix of their own, the reboot (two processes around a wineserver restart) in another, and a
# test that starts drivers of its own in a third: a driver it starts keeps running there. Both prefixes get the stand-in DLLs in their system folder;
# newdev.dll is a native override of Wine's. Included from tests.cmake, after the stand-in tests.
set(WIN32_BACKEND_DIR ${CMAKE_BINARY_DIR}/win32backend)
set(WIN32_BACKEND_DLL_DIRS ${WINSIM_STANDINS_DIR}:${HALLIX_WINDOWS_PREFIX}/bin)
set(WIN32_BACKEND_OVERRIDES WINEDLLOVERRIDES=newdev=n)
set(WIN32_BACKEND_SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32BackendTest.cpp ${CMAKE_CURRENT_LIST_DIR}/win32BackendMachine.cpp)

# A prefix for `fixture`: made with the stand-ins placed first, removed at the end.
function(win32_backend_prefix fixture wineDir)
  set(wineRun ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh ${wineDir} ${HALLIX_WINE64} ${HALLIX_WINESERVER})
  add_test(NAME windows.${fixture}_placed
           COMMAND ${CMAKE_COMMAND} "-DWINE_RUN=${wineRun}" -DDLL_DIRS=${HALLIX_WINDOWS_PREFIX}/bin
                   -DPREFIX=${wineDir}/prefix -DSTANDINS=${WINSIM_STANDINS_DIR}
                   -P ${CMAKE_CURRENT_LIST_DIR}/placeStandins.cmake)
  set_tests_properties(windows.${fixture}_placed PROPERTIES LABELS windows TIMEOUT 120 RESOURCE_LOCK ${fixture}
                       FIXTURES_SETUP ${fixture})
  add_test(NAME windows.${fixture}_removed COMMAND ${wineRun} --stop)
  set_tests_properties(windows.${fixture}_removed PROPERTIES LABELS windows FIXTURES_CLEANUP ${fixture})
endfunction()

set(WIN32_BACKEND_WINE_DIR ${CMAKE_BINARY_DIR}/wine-win32)
win32_backend_prefix(win32_backend_prefix ${WIN32_BACKEND_WINE_DIR})
hallix_pe_test(win32_backend_pe_tests ${WIN32_BACKEND_DIR} WINE_DIR ${WIN32_BACKEND_WINE_DIR}
  FIXTURE win32_backend_prefix DLL_DIRS ${WIN32_BACKEND_DLL_DIRS}
  SOURCES ${WIN32_BACKEND_SOURCES}
  INCLUDES ${HALLIX_ROOT}/platform/winsim/tests
  LIBRARIES $<TARGET_LINKER_FILE:winsim> PkgConfig::GLIB PkgConfig::JSONGLIB version
  ENVIRONMENT ${WIN32_BACKEND_OVERRIDES})
target_compile_definitions(win32_backend_pe_tests PRIVATE WIN32_BACKEND_SCENARIOS="${HALLIX_ROOT}/scenarios"
                           WIN32_BACKEND_TESTS="${CMAKE_CURRENT_LIST_DIR}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/win32BackendMachine.cpp PROPERTIES
                            INCLUDE_DIRECTORIES "${WINSIM_DIR}/sdk;${WINSIM_DIR}/control")
add_dependencies(win32_backend_pe_tests winsim_standins)

set(WIN32_BACKEND_REBOOT_WINE_DIR ${CMAKE_BINARY_DIR}/wine-win32-reboot)
win32_backend_prefix(win32_backend_reboot_prefix ${WIN32_BACKEND_REBOOT_WINE_DIR})
add_test(NAME windows.Win32BackendReboot.VolatileKeysGoneRunningImageReplaced
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh ${WIN32_BACKEND_REBOOT_WINE_DIR} ${HALLIX_WINE64}
                 ${HALLIX_WINESERVER} ${WIN32_BACKEND_DLL_DIRS} --reboot-between
                 Win32BackendReboot.DISABLED_FirstHalf Win32BackendReboot.DISABLED_SecondHalf
                 $<TARGET_FILE:win32_backend_pe_tests>)
set_tests_properties(windows.Win32BackendReboot.VolatileKeysGoneRunningImageReplaced PROPERTIES
                     LABELS windows TIMEOUT 120 RESOURCE_LOCK win32_backend_reboot_prefix
                     FIXTURES_REQUIRED win32_backend_reboot_prefix ENVIRONMENT ${WIN32_BACKEND_OVERRIDES})

# A test that leaves running drivers behind, in a prefix of its own.
set(WIN32_BACKEND_ALONE_WINE_DIR ${CMAKE_BINARY_DIR}/wine-win32-alone)
win32_backend_prefix(win32_backend_alone_prefix ${WIN32_BACKEND_ALONE_WINE_DIR})
add_test(NAME windows.Win32BackendAlone.RunsOnAnImageOfItsOwn
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine-run.sh ${WIN32_BACKEND_ALONE_WINE_DIR} ${HALLIX_WINE64}
                 ${HALLIX_WINESERVER} ${WIN32_BACKEND_DLL_DIRS} $<TARGET_FILE:win32_backend_pe_tests>
                 --gtest_also_run_disabled_tests --gtest_filter=Win32BackendAlone.DISABLED_RunningServiceWhoseImageCannotRun)
set_tests_properties(windows.Win32BackendAlone.RunsOnAnImageOfItsOwn PROPERTIES
                     LABELS windows TIMEOUT 120 RESOURCE_LOCK win32_backend_alone_prefix
                     FIXTURES_REQUIRED win32_backend_alone_prefix ENVIRONMENT ${WIN32_BACKEND_OVERRIDES})

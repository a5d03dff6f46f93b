# The Windows build (HALLIX_WINDOWS): a separate CMake project, cross-compiled with mingw-w64
# against the Windows GLib that scripts/build-windows-deps.sh puts in HALLIX_WINDOWS_DEPS, and
# the checks of what it built, label windows.
set(HALLIX_WINDOWS_STAMP ${HALLIX_WINDOWS_DEPS}/.hallix-deps/glib2.0)
if(NOT EXISTS ${HALLIX_WINDOWS_STAMP})
  message(FATAL_ERROR "No Windows GLib in ${HALLIX_WINDOWS_DEPS}: run scripts/build-windows-deps.sh "
                      "first, or point HALLIX_WINDOWS_DEPS at the prefix it built")
endif()
find_program(HALLIX_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)

if(NOT EXISTS ${HALLIX_WINDOWS_DEPS}/mingw-mi/include/mi.h)
  message(FATAL_ERROR "No mingw-w64 mi.h in ${HALLIX_WINDOWS_DEPS}/mingw-mi: run scripts/build-windows-deps.sh again")
endif()

# The layout probe's items: what winsim's Windows headers declare. The probe is built here
# against them and in the Windows project against Windows' own (contract/layout).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(HALLIX_LAYOUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/layout)
set(HALLIX_LAYOUT_SOURCES ${PROJECT_SOURCE_DIR}/contract/layout)
set(winsimSdk ${PROJECT_SOURCE_DIR}/platform/winsim/sdk/winsim)
add_custom_command(
  OUTPUT ${HALLIX_LAYOUT_DIR}/layoutItems.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HALLIX_LAYOUT_DIR}
  COMMAND Python3::Interpreter ${HALLIX_LAYOUT_SOURCES}/layoutItems.py ${HALLIX_LAYOUT_DIR}/layoutItems.h
          ${winsimSdk}/win32.h ${winsimSdk}/cfgmgr32.h ${winsimSdk}/mi.h
  DEPENDS ${HALLIX_LAYOUT_SOURCES}/layoutItems.py ${winsimSdk}/win32.h ${winsimSdk}/cfgmgr32.h ${winsimSdk}/mi.h
  COMMENT "Layout probe items of winsim's Windows headers")
add_executable(layout_probe_winsim ${HALLIX_LAYOUT_SOURCES}/layoutProbe.cpp ${HALLIX_LAYOUT_DIR}/layoutItems.h)
target_include_directories(layout_probe_winsim PRIVATE ${HALLIX_LAYOUT_DIR} ${PROJECT_SOURCE_DIR}/services/plugins/hallix)
target_link_libraries(layout_probe_winsim PRIVATE winsim_sdk)

include(ExternalProject)
set(HALLIX_WINDOWS_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows)
# The native kvtools is built with it: its exports are what kvtools.dll must export.
# What the shipped DLLs are built from, for the build and the reproducibility test alike.
set(HALLIX_WINDOWS_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DHALLIX_ROOT=${PROJECT_SOURCE_DIR}
    -DHALLIX_WINDOWS_PREFIX=${HALLIX_WINDOWS_DEPS} -DHALLIX_VERSION=${PROJECT_VERSION})
ExternalProject_Add(hallix_windows
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${HALLIX_WINDOWS_BINARY_DIR}
  CMAKE_ARGS ${HALLIX_WINDOWS_ARGS}
             -DHALLIX_TESTS=${HALLIX_TESTS}
             -DHALLIX_LAYOUT_DIR=${HALLIX_LAYOUT_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
add_dependencies(hallix_windows kvtools layout_probe_winsim)

if(HALLIX_TESTS)
  # The PE test programs' tests, which the Windows project registers, run from this build too.
  set(HALLIX_WINDOWS_TESTS ${HALLIX_WINDOWS_BINARY_DIR}/CTestTestfile.cmake)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windowsTests.cmake
       "if(EXISTS \"${HALLIX_WINDOWS_TESTS}\")\n  include(\"${HALLIX_WINDOWS_TESTS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/windowsTests.cmake)

  set(HALLIX_WINDOWS_BIN ${HALLIX_WINDOWS_BINARY_DIR}/bin)
  # winsim's declarations against Windows' (mingw-w64's headers, its mi.h): the same sizes,
  # offsets and values, the probe of the Windows side run under Wine in the suite's prefix.
  find_program(HALLIX_WINE64_MAIN wine64 HINTS /usr/lib/wine REQUIRED)
  find_program(HALLIX_WINESERVER_MAIN wineserver HINTS /usr/lib/wine REQUIRED)
  set(layoutWindows ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HALLIX_WINDOWS_BINARY_DIR}/wine ${HALLIX_WINE64_MAIN}
      ${HALLIX_WINESERVER_MAIN} ${HALLIX_WINDOWS_DEPS}/bin ${HALLIX_WINDOWS_BINARY_DIR}/layout/layout_probe.exe)
  add_test(NAME windows.layout_as_in_windows_headers
           COMMAND ${CMAKE_COMMAND} "-DWINDOWS_COMMAND=${layoutWindows}" -DSIM_COMMAND=$<TARGET_FILE:layout_probe_winsim>
                   -DALLOWED=${HALLIX_LAYOUT_SOURCES}/notInMingw.txt -P ${HALLIX_LAYOUT_SOURCES}/compareLayout.cmake)
  set_tests_properties(windows.layout_as_in_windows_headers PROPERTIES LABELS windows TIMEOUT 120
                       RESOURCE_LOCK wine_prefix FIXTURES_REQUIRED wine_prefix)
  set(HALLIX_PE_CHECK ${CMAKE_COMMAND} -DOBJDUMP=${HALLIX_MINGW_OBJDUMP})
  # The C++ runtime of the posix-thread compilers, linked into the shipped DLLs.
  set(HALLIX_CXX_RUNTIME libstdc++-6.dll,libgcc_s_seh-1.dll,libwinpthread-1.dll)
  # The plug-in module exports its entry point alone; kvtools.dll, GLib and mi.dll are imported,
  # mi.dll's one call through mingw-w64's import library.
  add_test(NAME windows.hallix_dll_exports_only_ToolsOnLoad
           COMMAND ${HALLIX_PE_CHECK} -DDLL=${HALLIX_WINDOWS_BIN}/hallix.dll -DEXPORTS=ToolsOnLoad
                   -DIMPORTS=kvtools.dll,libglib-2.0-0.dll,mi.dll -DIMPORTED_CALLS=mi.dll:MI_Application_InitializeV1
                   -DNOT_IMPORTS=${HALLIX_CXX_RUNTIME}
                   -P ${CMAKE_CURRENT_LIST_DIR}/checkPeExports.cmake)
  # kvtools.dll exports its API and nothing else: what libkvtools.so exports, whose symbols are
  # hidden but for those its headers declare KVTOOLS_API.
  add_test(NAME windows.kvtools_dll_exports_its_api
           COMMAND ${HALLIX_PE_CHECK} -DDLL=${HALLIX_WINDOWS_BIN}/kvtools.dll -DNATIVE_LIB=$<TARGET_FILE:kvtools>
                   -DNOT_IMPORTS=${HALLIX_CXX_RUNTIME} -P ${CMAKE_CURRENT_LIST_DIR}/checkPeExports.cmake)
  # A second build of the shipped DLLs in another folder gives the same bytes.
  add_test(NAME windows.shipped_dlls_reproducible
           COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_LIST_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/windows-again
                   -DFIRST=${HALLIX_WINDOWS_BIN} "-DARGS=${HALLIX_WINDOWS_ARGS}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/checkReproducible.cmake)
  set_tests_properties(windows.shipped_dlls_reproducible PROPERTIES LABELS windows TIMEOUT 600)
  # Each shipped DLL is stripped, and its symbol file, which its debug link names, is of the same
  # image and holds the debug information and the symbols.
  foreach(entry hallix=ToolsOnLoad,_Z21HallixDriverIsDeletedP12DriverRecord kvtools=RpcChannel_Create)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 dll)
    list(GET entry 1 symbols)
    string(REPLACE "," ";" symbols "${symbols}")
    add_test(NAME windows.${dll}_dll_debug_information_apart
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/checkDebugLink.py ${HALLIX_MINGW_OBJDUMP}
                     ${HALLIX_WINDOWS_BIN}/${dll}.dll ${HALLIX_WINDOWS_BIN}/${dll}.dll.debug ${symbols})
    set_tests_properties(windows.${dll}_dll_debug_information_apart PROPERTIES LABELS windows TIMEOUT 60)
  endforeach()
  # `cmake --install` of the Windows build into a scratch prefix: the layout, every DLL a shipped
  # one imports from the GLib prefix shipped with its licence, unsigned without a certificate;
  # signed with a throw-away one (verified against it), refused with a wrong password.
  find_program(HALLIX_OSSLSIGNCODE_MAIN osslsigncode REQUIRED)
  find_program(HALLIX_OPENSSL openssl REQUIRED)
  add_test(NAME windows.install_layout_and_signing
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/checkInstall.sh ${HALLIX_WINDOWS_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/windows-install ${HALLIX_WINDOWS_DEPS} ${HALLIX_MINGW_OBJDUMP}
                   ${HALLIX_OSSLSIGNCODE_MAIN} ${HALLIX_OPENSSL} ${PROJECT_SOURCE_DIR})
  set_tests_properties(windows.install_layout_and_signing PROPERTIES LABELS windows TIMEOUT 120)
  # Each shipped DLL carries the project's version, its own name and a description.
  foreach(dll hallix kvtools)
    add_test(NAME windows.${dll}_dll_version_resource
             COMMAND ${CMAKE_COMMAND} -DDLL=${HALLIX_WINDOWS_BIN}/${dll}.dll -DNAME=${dll}.dll
                     -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/checkVersionResource.cmake)
    set_tests_properties(windows.${dll}_dll_version_resource PROPERTIES LABELS windows TIMEOUT 60)
  endforeach()
  set_tests_properties(windows.hallix_dll_exports_only_ToolsOnLoad windows.kvtools_dll_exports_its_api
                       PROPERTIES LABELS windows TIMEOUT 60)

  # Each stand-in DLL forwards what the plug-in calls to winsim.dll: mi.dll and cfgmgr32.dll every
  # call hallix.dll imports from them, newdev.dll the call it looks up.
  set(HALLIX_STANDINS ${HALLIX_WINDOWS_BINARY_DIR}/standins)
  set(HALLIX_FORWARD_CHECK ${HALLIX_PE_CHECK} -DTARGET=${HALLIX_STANDINS}/winsim.dll)
  set(HALLIX_FORWARD_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tests/checkForwarder.cmake)
  add_test(NAME windows.mi_dll_forwards_what_hallix_imports
           COMMAND ${HALLIX_FORWARD_CHECK} -DDLL=${HALLIX_STANDINS}/mi.dll -DIMPORTER=${HALLIX_WINDOWS_BIN}/hallix.dll
                   -DIMPORTED=mi.dll -P ${HALLIX_FORWARD_SCRIPT})
  add_test(NAME windows.cfgmgr32_dll_forwards_what_hallix_imports
           COMMAND ${HALLIX_FORWARD_CHECK} -DDLL=${HALLIX_STANDINS}/cfgmgr32.dll -DIMPORTER=${HALLIX_WINDOWS_BIN}/hallix.dll
                   -DIMPORTED=cfgmgr32.dll -P ${HALLIX_FORWARD_SCRIPT})
  add_test(NAME windows.newdev_dll_forwards_to_winsim
           COMMAND ${HALLIX_FORWARD_CHECK} -DDLL=${HALLIX_STANDINS}/newdev.dll -DNAMES=DiInstallDriverW
                   -P ${HALLIX_FORWARD_SCRIPT})
  set_tests_properties(windows.mi_dll_forwards_what_hallix_imports windows.cfgmgr32_dll_forwards_what_hallix_imports
                       windows.newdev_dll_forwards_to_winsim PROPERTIES LABELS windows TIMEOUT 60)

  # Strict JSON reading of both builds on the loaders' fuzz corpus and texts made from it: the
  # same texts taken, printed alike, the same refused in the same words.
  set(verdictsWindows ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HALLIX_WINDOWS_BINARY_DIR}/wine ${HALLIX_WINE64_MAIN}
      ${HALLIX_WINESERVER_MAIN} ${HALLIX_WINDOWS_DEPS}/bin ${HALLIX_WINDOWS_BINARY_DIR}/jsonreadtest/jsonread_verdicts.exe)
  add_test(NAME windows.json_verdicts_as_on_linux
           COMMAND ${CMAKE_COMMAND} -DLINUX_COMMAND=$<TARGET_FILE:jsonread_verdicts> "-DWINDOWS_COMMAND=${verdictsWindows}"
                   -DFOLDER=${PROJECT_SOURCE_DIR}/fuzz/corpus/loaders -DVARIANTS=200
                   -P ${CMAKE_CURRENT_LIST_DIR}/tests/compareJsonVerdicts.cmake)
  set_tests_properties(windows.json_verdicts_as_on_linux PROPERTIES LABELS windows TIMEOUT 120
                       RESOURCE_LOCK wine_prefix FIXTURES_REQUIRED wine_prefix)
  add_dependencies(hallix_windows jsonread_verdicts)
endif()

# The Wine run: a separate build with wineg++ (Wine's headers and libraries), run under Wine
# in a throw-away prefix. Included by contract/CMakeLists.txt when HALLIX_WINE is on.
find_program(HALLIX_WINEGXX wineg++ REQUIRED)
find_program(HALLIX_WINEGCC winegcc REQUIRED)
find_program(HALLIX_WINE_LOADER wine REQUIRED)
find_program(HALLIX_WINESERVER wineserver HINTS /usr/lib/wine REQUIRED)
find_program(HALLIX_WRC wrc HINTS /usr/lib/wine REQUIRED)
find_program(HALLIX_MINGW_CC x86_64-w64-mingw32-gcc REQUIRED)
find_program(HALLIX_MINGW_WINDRES x86_64-w64-mingw32-windres REQUIRED)

include(ExternalProject)
set(HALLIX_WINE_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/wine)
ExternalProject_Add(contract_wine
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/wine
  BINARY_DIR ${HALLIX_WINE_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${HALLIX_WINEGCC}
             -DCMAKE_CXX_COMPILER=${HALLIX_WINEGXX}
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DHALLIX_ROOT=${PROJECT_SOURCE_DIR}
             -DHALLIX_NATIVE_CXX=${CMAKE_CXX_COMPILER}
             -DHALLIX_WRC=${HALLIX_WRC}
             -DHALLIX_MINGW_CC=${HALLIX_MINGW_CC}
             -DHALLIX_MINGW_WINDRES=${HALLIX_MINGW_WINDRES}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

set(HALLIX_WINE_RUN ${CMAKE_CURRENT_SOURCE_DIR}/wine/run-under-wine.sh
                    ${HALLIX_WINE_LOADER} ${HALLIX_WINESERVER})
add_test(NAME wine.contract
         COMMAND ${HALLIX_WINE_RUN} ${HALLIX_WINE_BINARY_DIR}/contract_wine_tests.exe.so)
set_tests_properties(wine.contract PROPERTIES LABELS wine TIMEOUT 300)
add_test(NAME wine.contract.reboot
         COMMAND ${HALLIX_WINE_RUN} --reboot-between RegistryRebootContract.DISABLED_RebootFirstHalf
                 RegistryRebootContract.DISABLED_RebootSecondHalf ${HALLIX_WINE_BINARY_DIR}/contract_wine_tests.exe.so)
set_tests_properties(wine.contract.reboot PROPERTIES LABELS wine TIMEOUT 300)
add_test(NAME wine.plugin
         COMMAND ${HALLIX_WINE_RUN} ${HALLIX_WINE_BINARY_DIR}/plugin_wine_tests.exe.so)
set_tests_properties(wine.plugin PROPERTIES LABELS wine TIMEOUT 300)
add_test(NAME wine.formats
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${HALLIX_WINE_BINARY_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/plugin/formats/checkFormats.cmake)
set_tests_properties(wine.formats PROPERTIES LABELS wine TIMEOUT 300)

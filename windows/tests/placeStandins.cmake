# Puts the stand-in DLLs into a wine-run.sh prefix's system folder, making the prefix first:
#   cmake -DWINE_RUN="wine-run.sh;DIR;WINE64;WINESERVER" -DDLL_DIRS=... -DPREFIX=DIR/prefix
#         -DSTANDINS=folder -P placeStandins.cmake
# cfgmgr32.dll is left out: Wine's own programs use the system's.
cmake_minimum_required(VERSION 3.18)
execute_process(COMMAND ${WINE_RUN} ${DLL_DIRS} cmd /c exit 0 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the prefix ${PREFIX} could not be made (${rc})")
endif()
set(system ${PREFIX}/drive_c/windows/system32)
foreach(dll winsim.dll mi.dll newdev.dll)
  file(COPY ${STANDINS}/${dll} DESTINATION ${system})
endforeach()
message(STATUS "${system}: winsim.dll, mi.dll, newdev.dll from ${STANDINS}")

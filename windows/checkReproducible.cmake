# Two builds of the shipped DLLs from the same sources give the same bytes: builds hallix.dll and
# kvtools.dll again in a fresh folder and compares them and their symbol files with those of the
# first build.
#   cmake -DSOURCE=windows/ -DWORK=dir -DFIRST=bin/ "-DARGS=<the Windows project's cache arguments>"
#         -P checkReproducible.cmake
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} ${ARGS} -DHALLIX_TESTS=OFF
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the second build in ${WORK} failed (${rc})")
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target hallix kvtools -j ${jobs}
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the second build in ${WORK} failed (${rc})")
endif()
set(failures "")
foreach(dll hallix.dll hallix.dll.debug kvtools.dll kvtools.dll.debug)
  file(SHA256 ${FIRST}/${dll} first)
  file(SHA256 ${WORK}/bin/${dll} second)
  if(NOT first STREQUAL second)
    list(APPEND failures "${dll}: ${first} (first build), ${second} (second)")
  else()
    message(STATUS "${dll}: ${first} in both builds")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The builds differ (the second is kept in ${WORK}):\n  ${text}")
endif()
file(REMOVE_RECURSE ${WORK})

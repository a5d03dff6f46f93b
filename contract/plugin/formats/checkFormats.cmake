# The compiler checks HallixLogW's formats in the Wine build: the probe as written compiles,
# and each probe with a wrong argument fails with a format error.
#   cmake -DBUILD_DIR=<the Wine build tree> -P checkFormats.cmake
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/formatProbes.cmake)

function(build_probe probe)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target hallix_format_${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

build_probe(ok)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the format probe with every argument right does not compile:\n${out}")
endif()

foreach(probe ${HALLIX_FORMAT_BAD_PROBES})
  build_probe(${probe})
  if(rc EQUAL 0)
    message(FATAL_ERROR "the format probe '${probe}' compiles: its wrong argument went unchecked")
  endif()
  if(NOT out MATCHES "formatProbe\\.cpp:[0-9]+:[0-9]+: error: [^\n]*\\[-Werror=format")
    message(FATAL_ERROR "the format probe '${probe}' failed, but not with a format error:\n${out}")
  endif()
endforeach()

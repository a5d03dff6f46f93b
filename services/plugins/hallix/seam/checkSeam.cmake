# The plug-in's targets reach winsim's Windows declarations and none of its control API: the
# probe built with the plug-in's flags compiles with winsim/win32.h and fails, for want of the
# header, with winsim/winsim.h.
#   cmake -DBUILD_DIR=<build tree> -DCONFIG=<config> -P checkSeam.cmake
cmake_minimum_required(VERSION 3.18)
function(build_probe target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --config "${CONFIG}" --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

build_probe(hallix_seam_win32)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a plug-in source cannot include winsim/win32.h:\n${out}")
endif()

build_probe(hallix_seam_winsim)
if(rc EQUAL 0)
  message(FATAL_ERROR "a plug-in source can include winsim/winsim.h: the plug-in's targets reach winsim's control root")
endif()
if(NOT out MATCHES "winsim/winsim\\.h[^\n]*(No such file|not found)")
  message(FATAL_ERROR "the probe with winsim/winsim.h failed, but not for want of the header:\n${out}")
endif()

# The Wine build's format probes: formatProbe.cpp compiled as hallix_wine's sources are, once
# as written and once per wrong argument. Built only by checkFormats.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/formatProbes.cmake)
foreach(probe ok ${HALLIX_FORMAT_BAD_PROBES})
  add_library(hallix_format_${probe} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/formatProbe.cpp)
  target_link_libraries(hallix_format_${probe} PRIVATE hallix_wine)
  target_compile_definitions(hallix_format_${probe} PRIVATE HALLIX_FORMAT_PROBE_${probe})
endforeach()

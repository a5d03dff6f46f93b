# The plug-in's sources, listed once: every build of the plug-in (the module, hallix_static and
# through it the tests, benchmarks and fuzzers, the Wine build) takes this list.
set(HALLIX_PLUGIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hallixDisk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallixDiskStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallixDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallixLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallixPlugin.cpp)

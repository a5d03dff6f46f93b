# kvtools' sources, listed once: the shared library here and the Wine build take this list.
set(KVTOOLS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/rpcChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/strutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/unicode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/win32u.cpp)

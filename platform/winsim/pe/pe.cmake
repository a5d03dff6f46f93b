# winsim for Windows: winsim.dll, built from winsim's own sources against its own sdk headers,
# without the sources that stand in for what Windows (and Wine) really has: those parts are
# platform/winsim/pe/*.cpp, on the real Win32 calls. And the stand-in DLLs of the plug-in's
# system libraries, forwarders to winsim.dll, so that every module of a process shares one
# machine: mi.dll, newdev.dll and cfgmgr32.dll. Included from windows/CMakeLists.txt.
set(WINSIM_DIR ${HALLIX_ROOT}/platform/winsim)
set(WINSIM_PE_DIR ${WINSIM_DIR}/pe)

# Every source of winsim is either built into winsim.dll or replaced by the Win32 back end; a new
# one must be put in one of the lists, or it would silently join or leave this build.
set(WINSIM_PE_KEPT machine.cpp operations.cpp ansi.cpp handleText.cpp versionText.cpp storage.cpp
    storageFile.cpp mi.cpp devices.cpp installer.cpp registryFile.cpp registryNode.cpp machineSections.cpp)
set(WINSIM_PE_REPLACED registry.cpp regFile.cpp hiveFile.cpp services.cpp files.cpp modules.cpp
    osversion.cpp versions.cpp lasterror.cpp memory.cpp clock.cpp)
file(GLOB winsimPresent CONFIGURE_DEPENDS RELATIVE ${WINSIM_DIR}/src ${WINSIM_DIR}/src/*.cpp)
foreach(source ${winsimPresent})
  if(NOT source IN_LIST WINSIM_PE_KEPT AND NOT source IN_LIST WINSIM_PE_REPLACED)
    message(FATAL_ERROR "${WINSIM_DIR}/src/${source} is in neither list of ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
foreach(source ${WINSIM_PE_KEPT} ${WINSIM_PE_REPLACED})
  if(NOT source IN_LIST winsimPresent)
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} lists ${source}, which ${WINSIM_DIR}/src does not hold")
  endif()
endforeach()
list(TRANSFORM WINSIM_PE_KEPT PREPEND ${WINSIM_DIR}/src/)
file(GLOB WINSIM_PE_SOURCES CONFIGURE_DEPENDS ${WINSIM_PE_DIR}/*.cpp)

# The four DLLs lie together in standins/, apart from bin/ (what ships): a prefix takes them from
# there (see WINSIM_STANDINS_DIR).
set(WINSIM_STANDINS_DIR ${CMAKE_BINARY_DIR}/standins)
pkg_check_modules(JSONGLIB REQUIRED IMPORTED_TARGET json-glib-1.0)
add_library(winsim SHARED ${WINSIM_PE_KEPT} ${WINSIM_PE_SOURCES} ${HALLIX_ROOT}/lib/jsonread/src/jsonRead.cpp
            ${HALLIX_ROOT}/lib/jsonread/src/jsonParse.cpp)
set_target_properties(winsim PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${WINSIM_STANDINS_DIR})
target_compile_definitions(winsim PRIVATE WINSIM_BUILDING_DLL)
target_include_directories(winsim PRIVATE ${WINSIM_DIR}/src ${WINSIM_PE_DIR} ${HALLIX_ROOT}/lib/jsonread/include
                           PUBLIC ${WINSIM_DIR}/sdk ${WINSIM_DIR}/control)
target_link_libraries(winsim PRIVATE PkgConfig::GLIB PkgConfig::JSONGLIB advapi32 version)

# A forwarder: a DLL of no code whose every export is `Name = winsim.Name`.
function(winsim_forwarder name def)
  add_library(${name}_forwarder SHARED ${WINSIM_PE_DIR}/forwarder.c ${def})
  set_target_properties(${name}_forwarder PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${WINSIM_STANDINS_DIR})
  add_dependencies(${name}_forwarder winsim)
endfunction()
winsim_forwarder(mi ${WINSIM_PE_DIR}/mi.def)
winsim_forwarder(newdev ${WINSIM_PE_DIR}/newdev.def)
winsim_forwarder(cfgmgr32 ${WINSIM_PE_DIR}/cfgmgr32.def)
add_custom_target(winsim_standins DEPENDS winsim mi_forwarder newdev_forwarder cfgmgr32_forwarder)

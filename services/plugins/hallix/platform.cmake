# hallix_platform: the Windows the plug-in is built against, chosen here and nowhere else.
#  - Windows: the SDK's headers and libraries (mi.dll is not linked yet).
#  - wineg++ (HALLIX_PLATFORM_WINE, set by the Wine build): Wine's headers, with the stand-ins
#    of contract/wine/include for what Wine lacks.
#  - elsewhere: winsim's Windows declarations and libwinsim, never winsim's control API.
add_library(hallix_platform INTERFACE)
if(WIN32)
  target_link_libraries(hallix_platform INTERFACE cfgmgr32 version advapi32 shell32)
elseif(HALLIX_PLATFORM_WINE)
  get_filename_component(HALLIX_WINE_STANDINS ${CMAKE_CURRENT_LIST_DIR}/../../../contract/wine/include ABSOLUTE)
  target_include_directories(hallix_platform INTERFACE ${HALLIX_WINE_STANDINS})
  target_link_libraries(hallix_platform INTERFACE cfgmgr32 version advapi32 shell32)
else()
  target_link_libraries(hallix_platform INTERFACE winsim_sdk winsim)
endif()

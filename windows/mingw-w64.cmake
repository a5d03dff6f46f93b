# Cross-compiling for 64-bit Windows with mingw-w64's posix-thread compilers (their libstdc++ has
# std::mutex and std::thread). HALLIX_WINDOWS_PREFIX, when given, is where the Windows builds of
# GLib and its dependencies are installed; libraries and headers are looked for only there and
# in mingw's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HALLIX_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${HALLIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALLIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALLIX_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALLIX_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${HALLIX_MINGW_TRIPLE} ${HALLIX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files, whose paths are already absolute.
if(HALLIX_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${HALLIX_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

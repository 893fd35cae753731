# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (posix threads, which Qt's
# std::thread users need). MORVZARN_WINDOWS_ROOT is the cross root that scripts/setup-windows fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT MORVZARN_WINDOWS_ROOT AND DEFINED ENV{MORVZARN_WINDOWS_ROOT})
  set(MORVZARN_WINDOWS_ROOT "$ENV{MORVZARN_WINDOWS_ROOT}")
endif()
# try_compile projects get a fresh cache: hand the root down to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVZARN_WINDOWS_ROOT)

# Libraries, headers and packages come from the cross root and the compilers' own sysroot only:
# a header of the host's /usr/include in a Windows object breaks the build. Programs (moc, rcc,
# protoc) stay the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${MORVZARN_WINDOWS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)

# pkg-config reads the cross root's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${MORVZARN_WINDOWS_ROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Cross-builds 64-bit Windows executables on Debian with MinGW-w64.
#
# The posix thread model compilers: the default win32 model of GCC 12 has no
# std::thread or std::mutex. Everything is linked statically, so the programs
# import only DLLs that every Windows has.
#
# The libraries built by scripts/windows-deps are found in DEZA_WIN_DEPS_PREFIX
# (default: ~/.cache/deza-win-deps/x86_64-w64-mingw32). Executables built here
# run on the build machine through wine (tests, try_run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_deza_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_deza_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_deza_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_deza_mingw}-windres)
set(CMAKE_AR ${_deza_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_deza_mingw}-ranlib CACHE FILEPATH "")

# Try-compiles see the same prefix variable.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEZA_WIN_DEPS_PREFIX)
if(NOT DEZA_WIN_DEPS_PREFIX)
  if(DEFINED ENV{DEZA_WIN_DEPS})
    set(DEZA_WIN_DEPS_PREFIX "$ENV{DEZA_WIN_DEPS}/${_deza_mingw}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(DEZA_WIN_DEPS_PREFIX "$ENV{XDG_CACHE_HOME}/deza-win-deps/${_deza_mingw}")
  else()
    set(DEZA_WIN_DEPS_PREFIX "$ENV{HOME}/.cache/deza-win-deps/${_deza_mingw}")
  endif()
endif()
set(DEZA_WIN_DEPS_PREFIX "${DEZA_WIN_DEPS_PREFIX}" CACHE PATH "Cross-built libraries for Windows")

set(CMAKE_FIND_ROOT_PATH /usr/${_deza_mingw} "${DEZA_WIN_DEPS_PREFIX}")
set(CMAKE_PREFIX_PATH "${DEZA_WIN_DEPS_PREFIX}")
# Programs (sqlcipher, tclsh) come from the build machine; libraries, headers
# and CMake packages only from the Windows side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the PE header: the same objects give the same program.
# (scripts/package-windows' strip writes SOURCE_DATE_EPOCH there instead.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Unicode Win32 API throughout; no min/max macros to collide with std::min.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")

# Debian's wine64 loader runs 64-bit programs without the wrapper's 32-bit hint.
find_program(DEZA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(DEZA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${DEZA_WINE}")
endif()

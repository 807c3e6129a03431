# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# that std::thread and std::mutex exist), statically linked, with Wine as
# the emulator that runs the built programs (tests, test discovery).
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KV_WIN_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KV_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_WIN_HOST}-windres)
set(CMAKE_AR ${KV_WIN_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KV_WIN_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# The static libraries built from Debian's sources (scripts/win-deps/).
if(DEFINED ENV{KV_WIN_DEPS})
  set(KV_WIN_DEPS "$ENV{KV_WIN_DEPS}" CACHE PATH "Prefix of the Windows libraries")
else()
  set(KV_WIN_DEPS "/opt/kestrova-win-deps" CACHE PATH "Prefix of the Windows libraries")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KV_WIN_HOST} ${KV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)

# No DLLs of the compiler's runtime beside the programs: without them a
# program started under WINEDEBUG=-all exits with code 53 and says nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Built programs run under Wine (the project's CMakeLists adds a Wine
# prefix inside the build folder).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

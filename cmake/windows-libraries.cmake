# The libraries of the Windows build: static ones built from Debian's
# sources by scripts/win-deps/build.sh into KV_WIN_DEPS (set by the
# toolchain file), and the system's own import libraries.

if(NOT EXISTS ${KV_WIN_DEPS}/include/tl/expected.hpp)
  message(FATAL_ERROR
    "No Windows libraries in ${KV_WIN_DEPS}: run scripts/win-deps/build.sh")
endif()

# tl::expected: the header alone (the host's CMake package would add
# -isystem /usr/include to the cross build).
add_library(kv_dep_expected INTERFACE)
target_include_directories(kv_dep_expected SYSTEM INTERFACE ${KV_WIN_DEPS}/include)

# libzip's CMake package names ZLIB::ZLIB without looking for it.
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED PATHS ${KV_WIN_DEPS} NO_DEFAULT_PATH)
add_library(kv_dep_zip INTERFACE)
# The package leaves out what its static archive needs from the system.
target_link_libraries(kv_dep_zip INTERFACE libzip::zip ZLIB::ZLIB bcrypt advapi32)

add_library(kv_dep_brotli INTERFACE)
target_include_directories(kv_dep_brotli SYSTEM INTERFACE ${KV_WIN_DEPS}/include)
target_link_libraries(kv_dep_brotli INTERFACE
  ${KV_WIN_DEPS}/lib/libbrotlienc.a ${KV_WIN_DEPS}/lib/libbrotlidec.a
  ${KV_WIN_DEPS}/lib/libbrotlicommon.a)

# The system's pieces that the platform files use: CNG (SHA-256), CryptoAPI
# (Base 64), the shell (command line), known folders.
add_library(kv_dep_system INTERFACE)
target_link_libraries(kv_dep_system INTERFACE bcrypt crypt32 shell32 ole32 uuid)
target_compile_definitions(kv_dep_system INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Writes a C++ source that holds a file's bytes, for the program to embed.
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<function> -P embed_file.cmake
# The source defines `std::string_view kv::<NAME>()` over the bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# One string literal of \xNN escapes (on one line: CMake's regular
# expressions can't count repetitions); it compiles far faster than an
# initializer list of as many integers.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} when the program was built; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace kv {\nnamespace {\n"
  "constexpr char kBytes[] =\n\"${bytes}\";\n"
  "}  // namespace\n\n"
  "std::string_view ${NAME}() { return {kBytes, sizeof kBytes - 1}; }\n\n"
  "}  // namespace kv\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

/*
 * Copies each argv entry, byte for byte, into a string vector.
 */
#include "core/command_line.h"

namespace kv {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kv

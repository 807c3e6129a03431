/*
 * Both lookups use getenv: nullopt when the variable is unset, else its bytes as a path or a
 * string.
 */
#include "core/environment.h"

#include <stdlib.h>

namespace kv {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kv

// Stands in for powershell.exe. It records how it was called in
// %KV_POWERSHELL_LOG%, then finds the script in its -Command text
// ("& '<path>' -NoPause", read as PowerShell reads a single-quoted
// string: a string that ends before the closing quote exits with 95) and
// carries out the
// script's lines, each one of:
//   out TEXT      TEXT and LF on standard output
//   outcr TEXT    TEXT and CR LF on standard output
//   outhex HEX    the bytes HEX on standard output
//   err TEXT      TEXT and CR LF on standard error
//   errhex HEX    the bytes HEX on standard error
//   outrep N HEX  the bytes HEX, N times over, on standard output
//   errrep N HEX  the bytes HEX, N times over, on standard error
//   exit N        ends with exit code N (decimal, may be negative)
// A script that can't be read ends it with code 97 and a message on
// standard error.
#include <algorithm>
#include <cstdlib>

#include "stand_in.h"

namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(
        std::strtol(std::string(hex.substr(i, 2)).c_str(), nullptr, 16)));
  return out;
}

// `bytes` `times` times over on `which`, a block at a time, so that output
// of any size takes little memory.
void write_repeated(DWORD which, const std::string& bytes, long long times) {
  if (bytes.empty()) return;
  const long long per_block =
      std::max<long long>(1, 65536 / static_cast<long long>(bytes.size()));
  std::string block;
  for (long long i = 0; i < std::min(per_block, times); ++i) block += bytes;
  for (long long left = times; left > 0; left -= per_block) {
    const long long n = std::min(per_block, left);
    kv::stand_in::write_to(which,
                           std::string_view(block).substr(0, bytes.size() * n));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace kv::stand_in;
  if (auto log = env(L"KV_POWERSHELL_LOG"))
    write_record(*log, describe_call(argc, argv));
  if (argc != 6) return 96;
  const std::wstring command = argv[5];
  const size_t start = command.find(L"& '");
  const size_t end = command.rfind(L"' -NoPause");
  if (start == std::wstring::npos || end == std::wstring::npos) return 96;
  // As PowerShell reads a single-quoted string: U+2018 to U+201B end it as
  // the apostrophe does, and two of them in a row stand for one.
  auto is_quote = [](wchar_t c) {
    return c == L'\'' || (c >= 0x2018 && c <= 0x201B);
  };
  std::wstring path;
  size_t i = start + 3;
  for (; i < command.size(); ++i) {
    if (is_quote(command[i])) {
      if (i + 1 < command.size() && is_quote(command[i + 1])) {
        path += command[i++];
        continue;
      }
      break;
    }
    path += command[i];
  }
  // The string must end where the command's own quote stands.
  if (i != end) {
    write_to(STD_ERROR_HANDLE, "the quoted path ends early\n");
    return 95;
  }
  std::optional<std::string> script = read_file(path);
  if (!script) {
    write_to(STD_ERROR_HANDLE, "script not found: " + kv::narrow(path) + "\n");
    return 97;
  }
  size_t at = 0;
  while (at < script->size()) {
    size_t lf = script->find('\n', at);
    std::string line = script->substr(
        at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? script->size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest =
        space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "out") write_to(STD_OUTPUT_HANDLE, rest + "\n");
    if (verb == "outcr") write_to(STD_OUTPUT_HANDLE, rest + "\r\n");
    if (verb == "outhex") write_to(STD_OUTPUT_HANDLE, from_hex(rest));
    if (verb == "err") write_to(STD_ERROR_HANDLE, rest + "\r\n");
    if (verb == "errhex") write_to(STD_ERROR_HANDLE, from_hex(rest));
    if (verb == "outrep" || verb == "errrep") {
      const size_t gap = rest.find(' ');
      const long long times = std::strtoll(rest.c_str(), nullptr, 10);
      const std::string bytes =
          gap == std::string::npos ? "" : from_hex(rest.substr(gap + 1));
      write_repeated(verb == "outrep" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                     bytes, times);
    }
    if (verb == "exit")
      return static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
  }
  return 0;
}

// The program's command line as UTF-8 texts.
#ifndef KESTROVA_CORE_COMMAND_LINE_H_
#define KESTROVA_CORE_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace kv {

// The arguments, program name first. On POSIX these are main's `argv`
// bytes as they are; on Windows the UTF-16 command line (GetCommandLineW,
// split as CommandLineToArgvW splits it) converted to UTF-8, since main's
// narrow `argv` went through the code page. Unpaired surrogates become
// U+FFFD.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace kv

#endif  // KESTROVA_CORE_COMMAND_LINE_H_

// The system's own handlers for web addresses and folders (the default
// browser, the file manager). One implementation per platform.
#ifndef KESTROVA_CORE_SYSTEM_HANDLERS_H_
#define KESTROVA_CORE_SYSTEM_HANDLERS_H_

#include <filesystem>
#include <string>

#include "core/process.h"

namespace kv {

// The process that opens `url` in the default browser: on Linux
// "xdg-open URL"; on Windows "rundll32.exe url.dll,FileProtocolHandler URL"
// without a console window.
ProcessSpec url_opener(const std::string& url);

// The process that shows `folder` in the file manager: on Linux
// "xdg-open FOLDER"; on Windows "explorer.exe FOLDER".
ProcessSpec folder_opener(const std::filesystem::path& folder);

}  // namespace kv

#endif  // KESTROVA_CORE_SYSTEM_HANDLERS_H_

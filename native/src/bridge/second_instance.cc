/*
 * Handles a later start's hand-over. Its arguments are resolved against the folder it ran in, and
 * a serial job on the blocking pool then keeps the pack files and emits them to the page. path_of
 * and text_of convert through u8string, so the text's bytes are read as UTF-8 whatever the
 * platform's native path encoding is.
 */
#include "bridge/second_instance.h"

#include <filesystem>

#include "bridge/events.h"
#include "bridge/serial_jobs.h"
#include "bridge/startup_files.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Texts are UTF-8 on every platform; a path's own encoding may differ.
fs::path path_of(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string text_of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Every hand-over's look at the disk, in arrival order. Never destroyed:
// its jobs may still run at exit.
SerialJobs& handover_jobs() {
  static SerialJobs* jobs = new SerialJobs;
  return *jobs;
}

}  // namespace

std::vector<std::string> resolve_later_arguments(
    const std::vector<std::string>& arguments,
    std::string_view working_folder) {
  std::vector<std::string> resolved;
  if (arguments.empty()) return resolved;
  resolved.push_back(arguments[0]);
  const fs::path folder = path_of(working_folder);
  const bool known = folder.is_absolute();
  for (size_t i = 1; i < arguments.size(); ++i) {
    fs::path argument = path_of(arguments[i]);
    if (argument.is_absolute())
      resolved.push_back(arguments[i]);
    else if (known)
      resolved.push_back(text_of(folder / argument));
  }
  return resolved;
}

void on_second_instance(const AppPtr& app,
                        const std::vector<std::string>& arguments,
                        const std::string& working_folder,
                        std::function<void()> done) {
  app->show_main_window();
  // Resolving runs here on the UI thread, since it touches no file; only pack_args is posted. The
  // job captures app by value, so it holds its own handle while it waits and runs.
  handover_jobs().post(
      [app, done = std::move(done),
       resolved = resolve_later_arguments(arguments, working_folder)] {
        std::vector<std::string> packs = pack_args(resolved);
        if (!packs.empty())
          (void)app->emit("open-files", json_string_array(packs));
        // done runs after the emission attempt, or when no pack was found, so it marks this
        // hand-over as fully handled.
        if (done) done();
      });
}

}  // namespace kv

// Fuzz target: any bytes as a pack file, inspected and then installed.
// Everything is written below a temporary data folder, which is checked
// and emptied after every input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/pack_progress.h"
#include "core/fault.h"
#include "packs/pack_install.h"
#include "packs/pack_reader.h"

namespace fs = std::filesystem;

namespace {

class NullApp final : public kv::AppHandle {
 public:
  kv::Result<void> emit(std::string_view, std::string) override { return {}; }
  std::optional<std::vector<fs::path>> show_open_dialog(
      const kv::OpenDialogSpec&) override {
    return std::nullopt;
  }
  kv::MessageAnswer show_message_dialog(const kv::MessageDialogSpec&) override {
    return kv::MessageAnswer::kClosed;
  }
  void show_main_window() override {}
  std::optional<fs::path> resource_dir() override { return std::nullopt; }
};

struct Sandbox {
  fs::path root;
  fs::path local;
  fs::path input;
  Sandbox() {
    std::string pattern =
        (fs::temp_directory_path() / "kvfuzz-XXXXXX").string();
    KV_CHECK(mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    local = root / "local";
    input = root / "input.kvpack";
    fs::create_directories(local);
    setenv("LOCALAPPDATA", local.c_str(), 1);
    atexit([] { fs::remove_all(instance()->root); });
  }
  static Sandbox* instance() {
    static Sandbox* s = new Sandbox();
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox* box = Sandbox::instance();
  {
    std::ofstream out(box->input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  {
    auto pack = kv::open_pack_file(box->input.string());
    if (!pack) return 0;
  }
  kv::PackProgress progress(std::make_shared<NullApp>(), "fuzz",
                            kv::ProgressPhase::kInstall);
  (void)kv::install_pack_file(box->input.string(), progress);
  // Nothing may appear in the sandbox but the input and the data folder,
  // and nothing in the data folder but its packs folder.
  for (const auto& e : fs::directory_iterator(box->root)) {
    const auto name = e.path().filename();
    KV_CHECK(name == "local" || name == "input.kvpack");
  }
  for (const auto& e : fs::directory_iterator(box->local)) {
    KV_CHECK(e.path().filename() == "Kestrova");
  }
  for (const auto& e : fs::directory_iterator(box->local / "Kestrova")) {
    const auto name = e.path().filename();
    KV_CHECK(name == "packs");
  }
  // A failed installation leaves no work folder behind.
  KV_CHECK(fs::is_empty(box->local / "Kestrova/packs/.staging"));
  for (auto it = fs::recursive_directory_iterator(box->local);
       it != fs::recursive_directory_iterator(); ++it) {
    KV_CHECK(!it->is_symlink());
  }
  fs::remove_all(box->local / "Kestrova");
  return 0;
}

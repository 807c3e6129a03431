// The fixture of the tests of jobs on one pack, "demo": a data folder of
// the test's own (LOCALAPPDATA), pack files of any version of it, and
// installations of them.
#ifndef KESTROVA_TESTS_PACKS_DEMO_PACK_TEST_H_
#define KESTROVA_TESTS_PACKS_DEMO_PACK_TEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bridge/pack_progress.h"
#include "packs/pack_install.h"
#include "packs/pack_test_support.h"
#include "packs/zip_fixtures.h"
#include "testing/recording_app.h"
#include "testing/temp_dir.h"

namespace kv::testing {

class DemoPackTest : public ::testing::Test {
 protected:
  DemoPackTest()
      : env_("LOCALAPPDATA", (tmp_.path() / "local").c_str()),
        data_(tmp_.path() / "local/Kestrova"),
        packs_(data_ / "packs"),
        staging_(packs_ / ".staging"),
        legacy_(data_ / "packs-staging") {}

  // A pack file of "demo" at `version` with a few files, one of them
  // large enough to take several reads, so that an installation has
  // several steps of unpacking.
  std::string pack_file(const std::string& version) {
    const std::string path =
        (tmp_.path() / ("demo-" + version + ".kvpack")).string();
    write_zip(path,
              {{"pack.json", R"({"id":"demo","version":")" + version + "\"}"},
               {"presets/a.json", "a" + version},
               {"presets/Looks/b.json", "b" + version},
               {"notes.txt", std::string(300 * 1024, 'n'), true}});
    return path;
  }
  Result<InstallResult> install(const std::string& path,
                                const InstallHooks& hooks = {}) {
    PackProgress progress(std::make_shared<RecordingApp>(), "k1",
                          ProgressPhase::kInstall);
    return install_pack_file(path, progress, hooks);
  }
  // The installed pack's files.
  std::map<std::string, std::string> demo() {
    return snapshot(packs_ / "demo");
  }

  TempDir tmp_;
  ScopedEnv env_;
  std::filesystem::path data_, packs_, staging_, legacy_;
};

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_PACKS_DEMO_PACK_TEST_H_

/*
 * Tests reading the product state from a machine laid out inside a temporary folder. Machine
 * points APPDATA and ProgramFiles at subfolders and gives helpers that write the release, the
 * panel and the program installations. state_json runs read_product_state on the payload and
 * serializes the result, so each check compares the whole JSON text, field order included. The
 * case table builds a fresh Machine for every case, and separate tests cover payload completeness,
 * the tasklist check, the default payload folder and the sorting of installations.
 */
#include "product/product_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "product/payload_paths.h"
#include "stand_ins.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A machine in a folder: the release in payload/, APPDATA in appdata/,
// ProgramFiles in programs/, and no tasklist on PATH unless a test adds
// one.
class Machine {
 public:
  // dir_ is declared before appdata_ and programs_, so the temporary folder already exists when
  // their initializers ask for its path; putting those fields first would read dir_ before it is
  // constructed.
  Machine()
      : appdata_("APPDATA", (dir_.path() / "appdata").c_str()),
        programs_("ProgramFiles", (dir_.path() / "programs").c_str()) {}

  fs::path root() const { return dir_.path(); }
  fs::path payload() const { return dir_.path() / "payload"; }
  fs::path panel() const {
    return dir_.path() / "appdata/Adobe/CEP/extensions/Kestrova";
  }
  fs::path ae(const std::string& name) const {
    return dir_.path() / "programs/Adobe" / name;
  }

  // TempDir::write takes a path relative to the temporary folder, so the absolute paths the
  // helpers build are made relative first; the default empty bytes give an empty file.
  void file(const fs::path& path, std::string_view bytes = "") const {
    dir_.write(fs::relative(path, dir_.path()).string(), bytes);
  }
  void folder(const fs::path& path) const { fs::create_directories(path); }

  // Writes the three files a complete payload needs, plus version 2.0.0; the plug-in bytes are
  // what installed copies are compared against.
  void release(std::string_view plugin = "PLUGIN v2") const {
    file(payload() / "install.ps1", "# script");
    file(payload() / "files/version.txt", "2.0.0\n");
    file(payload() / "files/Kestrova.zip", "PK");
    file(payload() / "files/Kestrova.aex", plugin);
  }
  // An installation with its program and, when given, a plug-in copy.
  void install(const std::string& name,
               std::optional<std::string_view> plugin = std::nullopt) const {
    // The program file is what makes the folder count as an installation; with no plug-in given it
    // reports missing.
    file(ae(name) / "Support Files/AfterFX.exe", "MZ");
    if (plugin)
      file(ae(name) / "Support Files/Plug-ins/Kestrova/Kestrova.aex", *plugin);
  }

  std::string state_json() const {
    JsonWriter w;
    serialize_product_state(read_product_state(payload()), w);
    return w.take();
  }

  testing::StandIns& stand_ins() { return stand_ins_; }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv appdata_;
  testing::ScopedEnv programs_;
  testing::StandIns stand_ins_;
};

// Builds the expected JSON: the five version and flag fields as passed, then the ae array and
// aeRunning, in the order the serializer writes them.
std::string state(std::string versions_and_flags, std::string ae,
                  bool running = false) {
  return "{" + versions_and_flags + ",\"ae\":[" + ae +
         "],\"aeRunning\":" + (running ? "true" : "false") + "}";
}

constexpr char kNothing[] =
    "\"bundledVersion\":null,\"installedVersion\":null,\"panelInstalled\":"
    "false,\"developerCopy\":false,\"payloadOk\":false";

TEST(ProductState, Cases) {
  struct Case {
    const char* what;
    std::function<void(const Machine&)> build;
    std::string json;
  } cases[] = {
      {"nothing at all", [](const Machine&) {}, state(kNothing, "")},
      {"release, panel and three installations",
       [](const Machine& m) {
         m.release();
         // The CR LF after the version is dropped; the manifest is what makes the panel count as
         // installed.
         m.file(m.panel() / "version.txt", "1.9.0\r\n");
         m.file(m.panel() / "CSXS/manifest.xml", "<x/>");
         // The 2024 copy has the same bytes as the release plug-in (current), 2025 differs
         // (other), and 2023 has none (missing).
         m.install("Adobe After Effects 2024", "PLUGIN v2");
         m.install("Adobe After Effects 2025", "PLUGIN v1");
         m.install("Adobe After Effects 2023");
       },
       state("\"bundledVersion\":\"2.0.0\",\"installedVersion\":\"1.9.0\","
             "\"panelInstalled\":true,\"developerCopy\":false,"
             "\"payloadOk\":true",
             "{\"name\":\"Adobe After Effects 2023\",\"plugin\":\"missing\"},"
             "{\"name\":\"Adobe After Effects 2024\",\"plugin\":\"current\"},"
             "{\"name\":\"Adobe After Effects 2025\",\"plugin\":\"other\"}")},
      {"versions with BOM, spaces and CR LF; UTF-16",
       [](const Machine& m) {
         // Expected 2.1.0: the byte order mark and the spaces around the version are dropped, and
         // only the first line is used.
         m.file(m.payload() / "files/version.txt",
                "\xEF\xBB\xBF 2.1.0 \r\nsecond\r\n");
         // UTF-16 text with its byte order mark is not read as a version, so installedVersion
         // stays null.
         m.file(m.panel() / "version.txt", std::string("\xFF\xFE"
                                                       "2\0.\0"
                                                       "0\0",
                                                       8));
       },
       state("\"bundledVersion\":\"2.1.0\",\"installedVersion\":null,"
             "\"panelInstalled\":false,\"developerCopy\":false,"
             "\"payloadOk\":false",
             "")},
      {"installation names and their order",
       [](const Machine& m) {
         // Only folders whose names start with exactly this prefix, in this case, and hold Support
         // Files/AfterFX.exe as a file are listed; a link to such a folder counts as well.
         m.install("Adobe After Effects 2025");
         m.install("Adobe After Effects 2024 (Beta)");
         m.install("Adobe After Effects 2024");
         // The expected list is in byte order: the bare name first as a prefix of all others, then
         // space, quote, digits, capitals and lower case, so Beta and Linked come before alpha.
         m.install("Adobe After Effects");
         m.install("Adobe After Effects alpha");
         m.install("Adobe After Effects Beta");
         m.install("Adobe After Effects \"q\\\"");
         // A name byte that is not valid UTF-8 comes out as U+FFFD in the JSON, while the quote
         // and backslash in the name above are escaped.
         m.install("Adobe After Effects \xFF");
         m.install("adobe after effects 2024");       // case matters
         m.install("Adobe Premiere Pro 2024");        // not After Effects
         m.folder(m.ae("Adobe After Effects 2022"));  // no program
         m.folder(m.ae("Adobe After Effects 2021") /
                  "Support Files/AfterFX.exe");    // program is a folder
         m.file(m.ae("Adobe After Effects.txt"));  // a file, not a folder
         fs::create_symlink(m.ae("Adobe After Effects 2024"),
                            m.ae("Adobe After Effects Linked"));
       },
       state(kNothing,
             "{\"name\":\"Adobe After Effects\",\"plugin\":\"missing\"},"
             "{\"name\":\"Adobe After Effects \\\"q\\\\\\\"\",\"plugin\":"
             "\"missing\"},"
             "{\"name\":\"Adobe After Effects 2024\",\"plugin\":\"missing\"},"
             "{\"name\":\"Adobe After Effects 2024 (Beta)\",\"plugin\":"
             "\"missing\"},"
             "{\"name\":\"Adobe After Effects 2025\",\"plugin\":\"missing\"},"
             "{\"name\":\"Adobe After Effects Beta\",\"plugin\":\"missing\"},"
             "{\"name\":\"Adobe After Effects Linked\",\"plugin\":"
             "\"missing\"},"
             "{\"name\":\"Adobe After Effects alpha\",\"plugin\":"
             "\"missing\"},"
             "{\"name\":\"Adobe After Effects \xEF\xBF\xBD\",\"plugin\":"
             "\"missing\"}")},
      {"without a release plug-in nothing is current",
       [](const Machine& m) {
         // With no release there is nothing to compare with, so even a copy equal to the default
         // release bytes reports other.
         m.install("Adobe After Effects 2024", "PLUGIN v2");
         m.install("Adobe After Effects 2025");
       },
       state(kNothing,
             "{\"name\":\"Adobe After Effects 2024\",\"plugin\":\"other\"},"
             "{\"name\":\"Adobe After Effects 2025\",\"plugin\":\"missing\"}")},
      {"empty plug-ins match; a plug-in folder or link",
       [](const Machine& m) {
         // An empty release plug-in and an empty installed copy compare equal, so 2024 is current.
         m.release("");
         m.install("Adobe After Effects 2024", "");
         m.install("Adobe After Effects 2025");
         // A folder at the plug-in path is not a plug-in, so 2025 reports missing.
         m.folder(m.ae("Adobe After Effects 2025") /
                  "Support Files/Plug-ins/Kestrova/Kestrova.aex");
         m.install("Adobe After Effects 2026");
         m.folder(m.ae("Adobe After Effects 2026") /
                  "Support Files/Plug-ins/Kestrova");
         // The link is followed, and its target is the release plug-in itself, so 2026 reports
         // current.
         fs::create_symlink(m.payload() / "files/Kestrova.aex",
                            m.ae("Adobe After Effects 2026") /
                                "Support Files/Plug-ins/Kestrova/Kestrova.aex");
       },
       state("\"bundledVersion\":\"2.0.0\",\"installedVersion\":null,"
             "\"panelInstalled\":false,\"developerCopy\":false,"
             "\"payloadOk\":true",
             "{\"name\":\"Adobe After Effects 2024\",\"plugin\":\"current\"},"
             "{\"name\":\"Adobe After Effects 2025\",\"plugin\":\"missing\"},"
             "{\"name\":\"Adobe After Effects 2026\",\"plugin\":\"current\"}")},
      {"panel folder is a link: a developer copy",
       [](const Machine& m) {
         m.file(m.root() / "checkout/CSXS/manifest.xml");
         m.folder(m.panel().parent_path());
         // Following the link finds the manifest, so the panel counts as installed as well as a
         // developer copy.
         fs::create_directory_symlink(m.root() / "checkout", m.panel());
       },
       state("\"bundledVersion\":null,\"installedVersion\":null,"
             "\"panelInstalled\":true,\"developerCopy\":true,"
             "\"payloadOk\":false",
             "")},
      {"dangling panel link: still a developer copy",
       [](const Machine& m) {
         m.folder(m.panel().parent_path());
         // A panel link still marks a developer copy when its target is gone, but the panel is
         // then not installed.
         fs::create_directory_symlink(m.root() / "gone", m.panel());
       },
       state("\"bundledVersion\":null,\"installedVersion\":null,"
             "\"panelInstalled\":false,\"developerCopy\":true,"
             "\"payloadOk\":false",
             "")},
      {".git file: a developer copy",
       [](const Machine& m) { m.file(m.panel() / ".git", "gitdir: x"); },
       state("\"bundledVersion\":null,\"installedVersion\":null,"
             "\"panelInstalled\":false,\"developerCopy\":true,"
             "\"payloadOk\":false",
             "")},
      {".git folder: a developer copy",
       [](const Machine& m) { m.folder(m.panel() / ".git"); },
       state("\"bundledVersion\":null,\"installedVersion\":null,"
             "\"panelInstalled\":false,\"developerCopy\":true,"
             "\"payloadOk\":false",
             "")},
      {"dangling .git link: no developer copy",
       [](const Machine& m) {
         m.folder(m.panel());
         // Unlike a dangling panel link, a dangling .git link does not mark a developer copy.
         fs::create_symlink(m.root() / "gone", m.panel() / ".git");
       },
       state(kNothing, "")},
      {"version without manifest; manifest a folder",
       [](const Machine& m) {
         m.file(m.panel() / "version.txt", "1.0.0");
         // The version is read even without a manifest; a manifest that is a folder does not make
         // the panel installed.
         m.folder(m.panel() / "CSXS/manifest.xml");
       },
       state("\"bundledVersion\":null,\"installedVersion\":\"1.0.0\","
             "\"panelInstalled\":false,\"developerCopy\":false,"
             "\"payloadOk\":false",
             "")},
      {"release without version file is complete",
       [](const Machine& m) {
         m.release();
         // payloadOk needs only install.ps1, Kestrova.zip and Kestrova.aex, not version.txt.
         fs::remove(m.payload() / "files/version.txt");
       },
       state("\"bundledVersion\":null,\"installedVersion\":null,"
             "\"panelInstalled\":false,\"developerCopy\":false,"
             "\"payloadOk\":true",
             "")},
  };
  // A fresh Machine per case keeps files and environment of one case from reaching the next;
  // c.what names the case that failed.
  for (const Case& c : cases) {
    Machine machine;
    c.build(machine);
    EXPECT_EQ(machine.state_json(), c.json) << c.what;
  }
}

TEST(ProductState, PayloadIsIncompleteWithoutAnyOfItsThreeFiles) {
  for (const char* missing :
       {"install.ps1", "files/Kestrova.zip", "files/Kestrova.aex"}) {
    Machine m;
    m.release();
    // Each pass starts from a complete release in its own Machine and takes away just one of the
    // files.
    fs::remove(m.payload() / missing);
    EXPECT_EQ(read_product_state(m.payload()).payloadOk, false) << missing;
    // The same name as a folder is no better.
    m.folder(m.payload() / missing);
    EXPECT_EQ(read_product_state(m.payload()).payloadOk, false) << missing;
  }
}

TEST(ProductState, AfterEffectsRunningFromTasklist) {
  Machine m;
  // The doubled backslash in the C++ literal leaves \n for printf, so the script prints one
  // tasklist-style row naming AfterFX.exe.
  m.stand_ins().add("tasklist",
                    "printf 'AfterFX.exe                  4242 Console    1  "
                    "1,024,000 K\\n'");
  EXPECT_EQ(m.state_json(), state(kNothing, "", true));
}

TEST(PayloadDir, TheExecutablesFolderWhileTheCellIsUnset) {
  // Nothing in this test program stores the payload cell.
  fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(payload_dir(), exe_dir);
  EXPECT_EQ(install_script_path(), exe_dir / "install.ps1");
  EXPECT_EQ(payload_files_dir(), exe_dir / "files");
}

TEST(SortAeInstalls, ByteOrderAndStable) {
  std::vector<AeInstall> v = {
      {"b", PluginState::kOther},          {"B", PluginState::kMissing},
      {"\xC3\xA9", PluginState::kMissing}, {"a", PluginState::kCurrent},
      {"b", PluginState::kMissing},        {"ab", PluginState::kMissing}};
  // Sorting is by raw bytes: "B" (0x42) before "a" (0x61), and the two-byte é (first byte 0xC3)
  // last; the two "b" entries keep their input order, kOther before kMissing, so the sort is
  // stable.
  sort_ae_installs(v);
  std::vector<std::pair<std::string, PluginState>> got;
  for (const auto& i : v) got.emplace_back(i.name, i.plugin);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, PluginState>>{
                     {"B", PluginState::kMissing},
                     {"a", PluginState::kCurrent},
                     {"ab", PluginState::kMissing},
                     {"b", PluginState::kOther},
                     {"b", PluginState::kMissing},
                     {"\xC3\xA9", PluginState::kMissing}}));
}

}  // namespace
}  // namespace kv

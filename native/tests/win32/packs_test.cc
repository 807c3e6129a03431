// The Windows unpacker, folder walks and tree removal under real folders: names
// that the system treats specially are refused, links are never followed or
// made, and names outside ASCII survive every system call.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/pack_progress.h"
#include "core/held_folder.h"
#include "core/path_text.h"
#include "core/remove_tree.h"
#include "core/win32/wide.h"
#include "packs/pack_commands.h"
#include "packs/pack_install.h"
#include "packs/pack_library.h"
#include "packs/pack_lock.h"
#include "packs/pack_reader.h"
#include "packs/staging_recovery.h"
#include "packs/unpack_folder.h"
#include "packs/win32/lock_open_retry.h"
#include "packs/win32/windows_name.h"
#include "packs/work_area.h"
#include "packs/zip_fixtures.h"
#include "support/win32_testing.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

fs::path u8path(std::string_view utf8) { return path_from_utf8(utf8); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(path_to_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string content(const fs::path& p) {
  return testing::read_file(p).value_or("");
}

// The Unix name of `path`, as Wine maps it.
std::wstring unix_path(const fs::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto unix_name =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return L"";  // not under Wine
  char* name = unix_name(path.c_str());
  if (name == nullptr) return L"";
  std::wstring wide = widen(name);
  HeapFree(GetProcessHeap(), 0, name);
  return wide;
}

// True when the folder holding `path` lists an entry of that name.
bool listed(const fs::path& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Runs a Unix program (Wine starts those too, but can't wait for them) and
// waits until `done` holds.
template <class Done>
bool run_unix(std::wstring command, const Done& done) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    Sleep(25);
  }
  return false;
}

// A Unix symbolic link `link` to `target`, removed as a link when dropped.
// Wine's own calls for links are stand-ins that make nothing, and its calls
// that delete follow Unix links, so the tests make and remove them with
// the Unix programs.
class UnixLink {
 public:
  UnixLink(const fs::path& target, const fs::path& link) : link_(link) {
    made_ = run_unix(L"Z:\\bin\\ln -s \"" + unix_path(target) + L"\" \"" +
                         unix_path(link) + L"\"",
                     [&] { return listed(link); });
  }
  ~UnixLink() {
    run_unix(L"Z:\\bin\\rm -f \"" + unix_path(link_) + L"\"",
             [&] { return !listed(link_); });
  }
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;
  bool made() const { return made_; }

 private:
  fs::path link_;
  bool made_ = false;
};

struct NameCase {
  const wchar_t* name;
  bool plain;
};

class WindowsNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsNameTest, Judged) {
  EXPECT_EQ(is_plain_windows_name(GetParam().name), GetParam().plain)
      << std::wstring(GetParam().name).size();
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNameTest,
    ::testing::Values(
        NameCase{L"a.json", true}, NameCase{L"Ärger's Looks.json", true},
        NameCase{L"中文 preset", true}, NameCase{L".json", true},
        NameCase{L"CONSOLE", true}, NameCase{L"CON_x.json", true},
        NameCase{L"COM10", true}, NameCase{L"LPT", true},
        NameCase{L"xCON", true}, NameCase{L"a.CON", true},
        NameCase{L" a", true}, NameCase{L"a.b.c", true}, NameCase{L"", false},
        NameCase{L".", false}, NameCase{L"..", false}, NameCase{L"CON", false},
        NameCase{L"con", false}, NameCase{L"Con.txt", false},
        NameCase{L"NUL.tar.gz", false}, NameCase{L"AUX .json", false},
        NameCase{L"prn", false}, NameCase{L"COM1", false},
        NameCase{L"com9.json", false}, NameCase{L"COM0", false},
        NameCase{L"lpt1", false}, NameCase{L"LPT9.x", false},
        NameCase{L"COM\u00B9", false}, NameCase{L"lpt\u00B3.json", false},
        NameCase{L"CONIN$", false}, NameCase{L"conout$.log", false},
        NameCase{L"a.", false}, NameCase{L"a ", false},
        NameCase{L"a. .", false}, NameCase{L"a.json:stream", false},
        NameCase{L"a:", false}, NameCase{L"a\\b", false},
        NameCase{L"a/b", false}, NameCase{L"a*b", false},
        NameCase{L"a?b", false}, NameCase{L"a|b", false},
        NameCase{L"a<b", false}, NameCase{L"a>b", false},
        NameCase{L"a\"b", false},
        NameCase{L"a\x01"
                 L"b",
                 false},
        NameCase{L"\x1f", false}));

class UnpackFolderTest : public ::testing::Test {
 protected:
  fs::path work() const { return dir_.path() / u8path("wörk 'folder'"); }
  void SetUp() override { fs::create_directories(work()); }
  // An unpacker over the work folder, held as the installer holds it.
  Result<UnpackFolder> open() {
    auto held = HeldFolder::open(work(), FolderCreate::kNo);
    if (!held) return Fail(held.error());
    roots_.push_back(std::make_unique<HeldFolder>(std::move(*held)));
    return UnpackFolder(*roots_.back(), FlushMethod::kFileSystem);
  }
  testing::TempFolder dir_;
  std::vector<std::unique_ptr<HeldFolder>> roots_;
};

TEST_F(UnpackFolderTest, WritesNamesOutsideAscii) {
  auto folder = open();
  ASSERT_TRUE(folder) << folder.error();
  std::vector<std::string_view> dir = {"presets", "Ärger's Looks", "中文"};
  ASSERT_TRUE(folder->make_folders(dir));
  std::vector<std::string_view> file = {"presets", "Ärger's Looks", "中文",
                                        "ça va.json"};
  auto f = folder->create_file(file);
  ASSERT_TRUE(f && *f) << (f ? "exists" : f.error());
  ASSERT_TRUE((*f)->write(std::string_view("{\"a\":1}")));
  ASSERT_TRUE((*f)->close());
  std::vector<std::string_view> top = {"pack.json"};
  auto g = folder->create_file(top);
  ASSERT_TRUE(g && *g) << (g ? "exists" : g.error());
  ASSERT_TRUE((*g)->close());
  EXPECT_EQ(content(work() / u8path("presets/Ärger's Looks/中文/ça va.json")),
            "{\"a\":1}");
  EXPECT_EQ(names_in(work()),
            (std::vector<std::string>{"pack.json", "presets"}));
}

// The first entry of a name wins, whatever the letter case of a later one.
TEST_F(UnpackFolderTest, FirstEntryOfANameWins) {
  auto folder = open();
  ASSERT_TRUE(folder);
  std::vector<std::string_view> name = {"a.json"};
  auto f = folder->create_file(name);
  ASSERT_TRUE(f && *f);
  ASSERT_TRUE((*f)->write(std::string_view("first")));
  ASSERT_TRUE((*f)->close());
  for (std::string_view later : {"a.json", "A.JSON"}) {
    std::vector<std::string_view> again = {later};
    auto g = folder->create_file(again);
    ASSERT_TRUE(g) << g.error();
    EXPECT_FALSE(g->has_value()) << later;
  }
  EXPECT_EQ(content(work() / "a.json"), "first");
  // A folder of that name is never taken for a file.
  std::vector<std::string_view> sub = {"sub"};
  ASSERT_TRUE(folder->make_folders(sub));
  EXPECT_FALSE(folder->create_file(sub));
  EXPECT_TRUE(fs::is_directory(work() / "sub"));
}

// Each special name is refused wherever it stands, as a folder or a file,
// and nothing at all is made for it.
TEST_F(UnpackFolderTest, RefusesNamesWindowsTreatsSpecially) {
  const char* names[] = {"CON",      "nul.json", "Aux .txt", "COM1",
                         "lpt9.x",   "a.",       "a ",       "a:b",
                         "a.json:x", "a\\b",     "COM¹",     "CONOUT$"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto folder = open();
    ASSERT_TRUE(folder);
    std::vector<std::string_view> presets = {"presets"};
    ASSERT_TRUE(folder->make_folders(presets));
    std::vector<std::string_view> as_file = {"presets", name};
    std::vector<std::string_view> as_folder = {name, "x.json"};
    std::vector<std::string_view> just_folder = {"presets", name};
    auto f = folder->create_file(as_file);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().find("(os error 123)"), std::string::npos) << f.error();
    EXPECT_FALSE(folder->make_folders(just_folder));
    EXPECT_FALSE(folder->make_folders(as_folder));
    EXPECT_FALSE(folder->create_file(as_folder));
  }
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"presets"}));
  EXPECT_TRUE(names_in(work() / "presets").empty());
}

TEST_F(UnpackFolderTest, NeverEntersALinkToAFolder) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  UnixLink link1(outside, work() / "presets");
  ASSERT_TRUE(link1.made());
  auto folder = open();
  ASSERT_TRUE(folder);
  std::vector<std::string_view> file = {"presets", "a.json"};
  std::vector<std::string_view> sub = {"presets", "Looks"};
  EXPECT_FALSE(folder->create_file(file));
  EXPECT_FALSE(folder->make_folders(sub));
  EXPECT_TRUE(names_in(outside).empty());
}

// Only a file that an earlier entry made is written again; a link, or any
// file that something else put there, is left alone.
TEST_F(UnpackFolderTest, NeverWritesThroughALinkToAFile) {
  const fs::path outside = dir_.path() / "outside.json";
  std::ofstream(outside) << "keep";
  UnixLink link2(outside, work() / "pack.json");
  ASSERT_TRUE(link2.made());
  std::ofstream(work() / "other.json") << "theirs";
  auto folder = open();
  ASSERT_TRUE(folder);
  for (std::string_view name : {"pack.json", "other.json", "PACK.JSON"}) {
    std::vector<std::string_view> pieces = {name};
    auto f = folder->create_file(pieces);
    ASSERT_FALSE(f) << name;
    EXPECT_NE(f.error().find("(os error 80)"), std::string::npos) << f.error();
  }
  EXPECT_EQ(content(outside), "keep");
  EXPECT_EQ(content(work() / "other.json"), "theirs");
}

TEST_F(UnpackFolderTest, TheWorkFolderItselfMustNotBeALink) {
  const fs::path real = dir_.path() / "real";
  fs::create_directories(real);
  UnixLink link3(real, dir_.path() / "linked");
  ASSERT_TRUE(link3.made());
  auto held = HeldFolder::open(dir_.path() / "linked", FolderCreate::kNo);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), link_refusal(dir_.path() / "linked"));
}

// While entries are written, the folders on the way are held: they can't
// be renamed away and replaced by something else.
TEST_F(UnpackFolderTest, FoldersInUseCannotBeMovedAway) {
  auto folder = open();
  ASSERT_TRUE(folder);
  std::vector<std::string_view> dir = {"presets", "Looks"};
  ASSERT_TRUE(folder->make_folders(dir));
  const fs::path from = work() / "presets";
  const fs::path to = work() / "moved";
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_FALSE(MoveFileExW((from / "Looks").c_str(), to.c_str(), 0));
}

class CountFolderTest : public ::testing::Test {
 protected:
  void write(std::string_view relative, size_t bytes) {
    fs::path p = dir_.path() / u8path(relative);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
  testing::TempFolder dir_;
};

TEST_F(CountFolderTest, CountsEveryFileAndTheJsonOnes) {
  write("presets/a.JSON", 10);
  write("presets/Ärger's/b.json", 20);
  write("presets/Ärger's/deep/er/c.json", 30);
  write("presets/.json", 1);
  write("presets/c.json.bak", 2);
  write("presets/中文/notes.txt", 3);
  fs::create_directories(dir_.path() / "presets/empty");
  uint64_t size = 0;
  uint32_t count = 0;
  count_folder(dir_.path() / "presets", size, count, CountJson::kYes);
  EXPECT_EQ(size, 66u);
  EXPECT_EQ(count, 3u);
  size = 0;
  count = 0;
  count_folder(dir_.path() / "presets", size, count, CountJson::kNo);
  EXPECT_EQ(size, 66u);
  EXPECT_EQ(count, 0u);
}

TEST_F(CountFolderTest, LinksInsideAreNotDescended) {
  write("elsewhere/big.json", 1000);
  write("presets/a.json", 5);
  UnixLink link4(dir_.path() / "elsewhere", dir_.path() / "presets/linked");
  ASSERT_TRUE(link4.made());
  // A link back up would make an endless walk if it were followed.
  UnixLink link5(dir_.path() / "presets", dir_.path() / "presets/loop");
  ASSERT_TRUE(link5.made());
  uint64_t size = 0;
  uint32_t count = 0;
  count_folder(dir_.path() / "presets", size, count, CountJson::kYes);
  EXPECT_EQ(count, 1u);
  EXPECT_LT(size, 1000u);
}

TEST_F(CountFolderTest, PackFolderRestFollowsTopLevelLinks) {
  write("pack/pack.json", 7);
  write("pack/presets/a.json", 100);
  write("pack/extras/x.bin", 11);
  write("elsewhere/y.bin", 13);
  UnixLink link6(dir_.path() / "elsewhere", dir_.path() / "pack/linked");
  ASSERT_TRUE(link6.made());
  uint64_t size = 0;
  uint32_t count = 0;
  count_pack_folder_rest(dir_.path() / "pack", size, count);
  EXPECT_EQ(size, 7u + 11u + 13u);
  EXPECT_EQ(count, 0u);
}

// Deeper than the 260 characters of a plain Windows path.
TEST_F(CountFolderTest, DeepTreesAreWalked) {
  std::wstring path =
      L"\\\\?\\" + fs::absolute(dir_.path()).wstring() + L"\\presets";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  for (int i = 0; i < 200; ++i) {
    path += L"\\d";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << i;
  }
  path += L"\\a.json";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                         nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(f, "abcd", 4, &written, nullptr));
  CloseHandle(f);
  uint64_t size = 0;
  uint32_t count = 0;
  count_folder(dir_.path() / "presets", size, count, CountJson::kYes);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(count, 1u);
}

class RemoveTreeTest : public ::testing::Test {
 protected:
  testing::TempFolder dir_;
};

// Wine's calls that delete files and folders follow its Unix links, so
// the removal of links as links is not tried here.
TEST_F(RemoveTreeTest, RemovesTheWholeTree) {
  const fs::path tree = dir_.path() / u8path("trée 'x'");
  fs::create_directories(tree / u8path("a/中文/b"));
  std::ofstream(tree / u8path("a/中文/b/f.json")) << "go";
  std::ofstream(tree / "a/readonly.json") << "go";
  SetFileAttributesW((tree / "a/readonly.json").c_str(),
                     FILE_ATTRIBUTE_READONLY);
  std::ofstream(dir_.path() / "beside.json") << "keep";
  remove_tree(tree);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"beside.json"}));
  remove_tree(dir_.path() / "beside.json");
  EXPECT_TRUE(names_in(dir_.path()).empty());
  remove_tree(dir_.path() / "missing");
}

// A chain of folders far deeper than a path can name (400 names of 100
// letters; built by renames from the top, so that no path grows): the
// removal never names one.
TEST_F(RemoveTreeTest, RemovesTreesOfAnyDepth) {
  const fs::path tree = dir_.path() / "tree";
  const std::wstring level(100, L'd');
  fs::create_directories(tree / "chain");
  std::ofstream(tree / "chain/a.json") << "deep";
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(CreateDirectoryW((tree / "up").c_str(), nullptr)) << i;
    ASSERT_TRUE(
        MoveFileExW((tree / "chain").c_str(), (tree / "up" / level).c_str(), 0))
        << i;
    ASSERT_TRUE(MoveFileExW((tree / "up").c_str(), (tree / "chain").c_str(), 0))
        << i;
  }
  auto removed = remove_tree(tree);
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

// A lock file taken once can't be taken again, by any thread or process,
// until its holder drops it; an id's lock file goes with the lock, a work
// item's stays while its item is there.
TEST(PackLockTest, OneHolderAtATime) {
  testing::TempFolder dir;
  auto area = open_work_area(dir.path(), FolderCreate::kNo);
  ASSERT_TRUE(area) << area.error();
  const std::string name = "\xC3\x84rger's.idlock";
  auto first = take_lock_file(*area, name, LockWait::kDontWait,
                              LockFileLife::kGoesWithLock);
  ASSERT_TRUE(first && *first) << (first ? "busy" : first.error());
  auto second = take_lock_file(*area, name, LockWait::kDontWait,
                               LockFileLife::kGoesWithLock);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value());
  ASSERT_TRUE((*first)->write_note("restore \xC3\x84rger"));
  EXPECT_EQ((*first)->read_note(), "restore \xC3\x84rger");
  first->reset();
  EXPECT_FALSE(listed(dir / name));
  auto third = take_lock_file(*area, name, LockWait::kDontWait,
                              LockFileLife::kGoesWithLock);
  ASSERT_TRUE(third && *third);

  fs::create_directories(dir / "item-1-2");
  auto item = lock_work_item(*area, "item-1-2", "item");
  ASSERT_TRUE(item) << item.error();
  item = Fail("released");
  EXPECT_EQ(content(dir / "item-1-2.lock"), "restore item");
  ASSERT_TRUE((*area)->remove("item-1-2"));
  item = lock_work_item(*area, "item-1-2", "");
  ASSERT_TRUE(item) << item.error();
  item = Fail("released");
  EXPECT_FALSE(listed(dir / "item-1-2.lock"));
}

// Jobs on the pack library in a data folder of their own.
class LibraryTest : public ::testing::Test {
 protected:
  fs::path packs() const { return dir_ / "Local/Kestrova/packs"; }
  fs::path staging() const { return packs() / ".staging"; }
  fs::path legacy() const { return dir_ / "Local/Kestrova/packs-staging"; }
  fs::path pack_file(const std::string& name,
                     const testing::ZipEntries& entries) {
    const fs::path file = dir_ / name;
    testing::write_zip(file, entries);
    return file;
  }
  fs::path pack_file(const std::string& name, const std::string& pack_json) {
    return pack_file(name, {{"pack.json", pack_json},
                            {"presets/a.json", "{}"},
                            {"held.txt", "x"}});
  }
  Result<InstallResult> install(const fs::path& file,
                                const InstallHooks& hooks = {}) {
    PackProgress progress(std::make_shared<testing::CountingApp>(), "k1",
                          ProgressPhase::kInstall);
    return install_pack_file(testing::utf8(file), progress, hooks);
  }

  testing::TempFolder dir_;
  testing::ScopedEnv local_{"LOCALAPPDATA", dir_.path() / "Local"};
};

// A work area that is a link (to a folder of the user's) is never looked
// into, let alone emptied, and a job refuses it.
TEST_F(LibraryTest, LinkedWorkAreasAreNeverWalked) {
  const fs::path mine = dir_ / "mine";
  dir_.write("mine/photo.jpg", "the user's");
  dir_.write("mine/demo-1-100/a.json", "the user's");
  dir_.write("mine/demo-1-100.lock", "");
  fs::create_directories(packs());
  UnixLink old_area(mine, legacy());
  UnixLink area(mine, staging());
  ASSERT_TRUE(old_area.made() && area.made());
  recover_staging();
  EXPECT_EQ(names_in(mine), (std::vector<std::string>{
                                "demo-1-100", "demo-1-100.lock", "photo.jpg"}));
  EXPECT_EQ(content(mine / "demo-1-100/a.json"), "the user's");
  auto refused = lock_pack_id("demo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), link_refusal(staging()));
  EXPECT_FALSE(install(pack_file("p.kvpack", R"({"id":"demo"})")));
  EXPECT_EQ(names_in(mine), (std::vector<std::string>{
                                "demo-1-100", "demo-1-100.lock", "photo.jpg"}));
}

// Something other than a file where a lock file goes (which no holder ever
// has) is cleared away, not waited on. Links there (removed as links) are
// not tried: Wine has no Windows links, and its calls follow its Unix ones.
TEST_F(LibraryTest, OnlyFilesAreLockFiles) {
  dir_.write("Local/Kestrova/packs/.staging/demo.idlock/stray.txt", "x");
  auto installed = install(pack_file("p.kvpack", R"({"id":"demo"})"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(names_in(staging()).empty());
}

// A replaced copy that can't be removed whole (a file in it held open by
// another program) stays noted for removal: once the user has deleted the
// pack, a later start never brings it back.
TEST_F(LibraryTest, RemovedCopiesNeverComeBack) {
  ASSERT_TRUE(
      install(pack_file("v1.kvpack", R"({"id":"demo","version":"1"})")));
  HANDLE held = INVALID_HANDLE_VALUE;
  InstallHooks hooks;
  hooks.at_step = [&](InstallStep step, const fs::path&, const fs::path&) {
    if (step != InstallStep::kMovedAside) return;
    for (const std::string& name : names_in(staging())) {
      if (name.starts_with("demo-old-") && !name.ends_with(".lock")) {
        held =
            CreateFileW((staging() / name / "held.txt").c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      }
    }
  };
  auto replaced =
      install(pack_file("v2.kvpack", R"({"id":"demo","version":"2"})"), hooks);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->replaced, "1");
  std::vector<std::string> left = names_in(staging());
  ASSERT_EQ(left.size(), 2u);
  // Noted for removal: its lock file is empty.
  EXPECT_EQ(left[1], left[0] + ".lock");
  EXPECT_EQ(content(staging() / left[1]), "");

  ASSERT_TRUE(delete_pack("demo"));
  CloseHandle(held);
  recover_staging();
  EXPECT_FALSE(fs::exists(packs() / "demo"));
  EXPECT_TRUE(names_in(staging()).empty());
}

// While a job works in the work area, the area is held: another program
// can neither move it away nor put something else in its place, so every
// path below it keeps naming what the job made.
TEST_F(LibraryTest, TheWorkAreaCantBeMovedWhileAJobUsesIt) {
  ASSERT_TRUE(
      install(pack_file("v1.kvpack", R"({"id":"demo","version":"1"})")));
  const fs::path moved = packs() / ".staging-moved";
  bool refused = false;
  InstallHooks hooks;
  hooks.at_step = [&](InstallStep step, const fs::path&, const fs::path&) {
    if (step == InstallStep::kUnpacked)
      refused = !MoveFileExW(staging().c_str(), moved.c_str(), 0);
  };
  auto replaced =
      install(pack_file("v2.kvpack", R"({"id":"demo","version":"2"})"), hooks);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(replaced->replaced, "1");
  EXPECT_TRUE(names_in(staging()).empty());
}

// An earlier version that ended between its two renames left the
// installed copy aside, without a lock file, in its own work area: it goes
// back when packs/<id> is missing, and goes when that is there.
TEST_F(LibraryTest, AnEarlierVersionsCopyAsideGoesBack) {
  dir_.write("Local/Kestrova/packs-staging/gone-old-7-100/pack.json",
             R"({"version":"1"})");
  dir_.write("Local/Kestrova/packs-staging/gone-old-7-100/presets/a.json",
             "{}");
  dir_.write("Local/Kestrova/packs-staging/here-old-7-200/pack.json",
             R"({"version":"old"})");
  dir_.write("Local/Kestrova/packs/here/pack.json", R"({"version":"new"})");
  dir_.write("Local/Kestrova/packs/here/presets/a.json", "{}");
  recover_staging();
  EXPECT_EQ(content(packs() / "gone/pack.json"), R"({"version":"1"})");
  EXPECT_EQ(content(packs() / "here/pack.json"), R"({"version":"new"})");
  EXPECT_TRUE(names_in(legacy()).empty());
}

// Ids that differ only in letter case name one folder here: they share the
// job lock, and the one installed later replaces the other.
TEST_F(LibraryTest, IdsThatDifferInLetterCaseAreOnePack) {
  EXPECT_EQ(pack_id_lock_name("AbC"), "abc.idlock");
  ASSERT_TRUE(install(pack_file("a.kvpack", R"({"id":"abc","version":"1"})")));
  auto upper = install(pack_file("b.kvpack", R"({"id":"ABC","version":"2"})"));
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->replaced, "1");
  EXPECT_EQ(names_in(packs()), (std::vector<std::string>{".staging", "ABC"}));
  auto lock = lock_pack_id("abc");
  ASSERT_TRUE(lock) << lock.error();
  auto other = try_lock_pack_id("ABC");
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->has_value());
}

// Messages name an entry's target as the work folder, a backslash and the
// entry's rest as the archive has it.
TEST_F(LibraryTest, MessagePathsJoinTheWorkFolderWithABackslash) {
  auto failed =
      install(pack_file("p.kvpack", {{"pack.json", R"({"id":"demo"})"},
                                     {"presets/x", "f"},
                                     {"presets/x/a.json", "{}"}}));
  ASSERT_FALSE(failed);
  const std::string work = "Can't make " + testing::utf8(staging()) + "\\demo-";
  EXPECT_TRUE(failed.error().starts_with(work)) << failed.error();
  EXPECT_NE(failed.error().find("\\presets/x: "), std::string::npos)
      << failed.error();
}

// Only regular files are read as pack files: a folder or a pipe is refused
// at once, whatever its name.
TEST_F(LibraryTest, PackFilesMustBeRegularFiles) {
  fs::create_directories(dir_ / "folder.kvpack");
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\kv-" + std::to_wstring(GetCurrentProcessId()) + L".kvpack";
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const fs::path& path : {dir_ / "folder.kvpack", fs::path(pipe_name)}) {
    auto opened = open_pack_file(testing::utf8(path));
    ASSERT_FALSE(opened) << testing::utf8(path);
    EXPECT_EQ(opened.error(), "Not a pack file: it is not a regular file");
  }
  CloseHandle(pipe);
}

// A pack file past 4 GiB (sparse) opens, its layout read through 64-bit
// offsets; entries that overlap there are refused.
TEST_F(LibraryTest, LargeSparsePackFiles) {
  using testing::RawEntry;
  RawEntry hole{"presets/hole.bin", ""};
  hole.zeros = uint64_t{5} << 30;  // 5 GiB
  RawEntry shared{"presets/b.json", "{}"};
  shared.shares_data_of = 3;
  const std::vector<RawEntry> pack = {hole,
                                      {"pack.json", R"({"id":"demo"})"},
                                      {"presets/", ""},
                                      {"presets/a.json", "{}"}};
  std::vector<RawEntry> overlapping = pack;
  overlapping.push_back(shared);
  const fs::path file = dir_ / "large.kvpack";
  testing::write_raw_zip(file, pack, "", testing::RawZipForm::kZip64);
  ASSERT_GT(fs::file_size(file), hole.zeros);
  auto opened = open_pack_file(testing::utf8(file));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->info.size, hole.zeros + 13 + 2);
  opened = Fail("closed");

  testing::write_raw_zip(file, overlapping, "", testing::RawZipForm::kZip64);
  auto refused = install(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The pack file is damaged (presets/b.json): its data overlaps "
            "another entry's");
  EXPECT_FALSE(fs::exists(packs() / "demo"));
}

// The renames of a swap never replace what has the name already, go
// between held folders, and there is no atomic exchange.
TEST(SwapTest, RenameNeverReplaces) {
  testing::TempFolder dir;
  fs::create_directories(dir.path() / u8path("new \xE4\xB8\xAD/presets"));
  fs::create_directories(dir / "installed/presets");
  fs::create_directories(dir / "packs");
  auto held = HeldFolder::open(dir.path(), FolderCreate::kNo);
  ASSERT_TRUE(held) << held.error();
  auto packs = HeldFolder::open(dir / "packs", FolderCreate::kNo);
  ASSERT_TRUE(packs) << packs.error();
  const std::string fresh = "new \xE4\xB8\xAD";
  EXPECT_FALSE(held->rename(fresh, *held, "installed", RenameMode::kNoReplace));
  EXPECT_TRUE(
      fs::is_directory(dir.path() / u8path("new \xE4\xB8\xAD/presets")));
  std::ofstream(dir / "file.json") << "x";
  EXPECT_FALSE(held->rename(fresh, *held, "file.json", RenameMode::kNoReplace));
  ASSERT_TRUE(
      held->rename(fresh, *packs, "\xC3\x84rger", RenameMode::kNoReplace));
  EXPECT_TRUE(
      fs::is_directory(dir.path() / u8path("packs/\xC3\x84rger/presets")));
  auto exchanged = packs->exchange("\xC3\x84rger", *held, "installed");
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(*exchanged, Exchange::kUnsupported);
}

// A wait for a lock file fails for "access denied" only when that lasts:
// moments of it between holders, however many, never add up.
TEST(LockOpenRetryTest, DeniedMomentsCountOnlyInARow) {
  LockOpenRetry retry;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < LockOpenRetry::kDeniedRetries - 1; ++i)
      ASSERT_TRUE(retry.busy(ERROR_ACCESS_DENIED)) << round << " " << i;
    EXPECT_TRUE(retry.busy(ERROR_SHARING_VIOLATION));
  }
  for (int i = 0; i < LockOpenRetry::kDeniedRetries - 1; ++i)
    EXPECT_TRUE(retry.busy(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(retry.busy(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(LockOpenRetry().busy(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kv

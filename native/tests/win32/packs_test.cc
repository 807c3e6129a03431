// The Windows unpacker, folder walks and tree removal under real folders: names
// that the system treats specially are refused, links are never followed or
// made, and names outside ASCII survive every system call.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/win32/wide.h"
#include "packs/pack_library.h"
#include "packs/pack_lock.h"
#include "packs/remove_tree.h"
#include "packs/swap.h"
#include "packs/unpack_folder.h"
#include "packs/win32/windows_name.h"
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
  Result<UnpackFolder> open() { return UnpackFolder::open(work()); }
  testing::TempFolder dir_;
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
  EXPECT_FALSE(UnpackFolder::open(dir_.path() / "linked"));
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

// A lock file taken once can't be taken again, by any thread or process,
// until its holder drops it; the file goes with the lock.
TEST(PackLockTest, OneHolderAtATime) {
  testing::TempFolder dir;
  const fs::path path = dir / "Ärger's.idlock";
  auto first = take_lock_file(path, LockWait::kDontWait);
  ASSERT_TRUE(first && *first) << (first ? "busy" : first.error());
  auto second = take_lock_file(path, LockWait::kDontWait);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value());
  ASSERT_TRUE((*first)->write_note("restore Ärger"));
  EXPECT_EQ((*first)->read_note(), "restore Ärger");
  first->reset();
  EXPECT_FALSE(listed(path));
  auto third = take_lock_file(path, LockWait::kDontWait);
  ASSERT_TRUE(third && *third);
}

// The second rename of a swap never replaces what has the name already.
TEST(SwapTest, RenameNeverReplaces) {
  testing::TempFolder dir;
  fs::create_directories(dir / "new 中/presets");
  fs::create_directories(dir / "installed/presets");
  EXPECT_FALSE(rename_no_replace(dir / "new 中", dir / "installed"));
  EXPECT_TRUE(fs::is_directory(dir / "new 中/presets"));
  std::ofstream(dir / "file.json") << "x";
  EXPECT_FALSE(rename_no_replace(dir / "new 中", dir / "file.json"));
  ASSERT_TRUE(rename_no_replace(dir / "new 中", dir / "packs Ärger"));
  EXPECT_TRUE(fs::is_directory(dir / "packs Ärger/presets"));
  auto exchanged = exchange_paths(dir / "packs Ärger", dir / "installed");
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(*exchanged, Exchange::kUnsupported);
}

}  // namespace
}  // namespace kv

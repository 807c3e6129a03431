// The account record as the panel writes it, and what account_info makes
// of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "store/account_info.h"
#include "store/license_file.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string json_of(const AccountInfo& info) {
  JsonWriter w;
  serialize_account_info(info, w);
  return w.take();
}

class AccountTest : public ::testing::Test {
 protected:
  // Relative to dir_, this is the path where account_info looks for the record, since local_
  // points LOCALAPPDATA at dir_ itself.
  void write_license(std::string_view bytes) {
    dir_.write("Kestrova/license/license.json", bytes);
  }
  // dir_ must be declared before local_: members are built in declaration order, and local_'s
  // initializer calls dir_.path().
  TempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", dir_.path().c_str()};
};

// This is the exact text for every record that does not count. All four fields are present, with
// empty strings, not left out.
constexpr char kSignedOut[] =
    R"({"signedIn":false,"name":"","email":"","keyHint":""})";

struct LicenseCase {
  const char* what;
  // When nullopt, nothing is written, so even the Kestrova folder is absent.
  std::optional<std::string> license_json;  // nullopt: no license folder
  std::string expected;
};

class LicenseCases : public AccountTest,
                     public ::testing::WithParamInterface<LicenseCase> {};

TEST_P(LicenseCases, GivesTheAccount) {
  const LicenseCase& c = GetParam();
  // When the case carries text, including an empty string, a file with exactly those bytes is
  // written.
  if (c.license_json) write_license(*c.license_json);
  EXPECT_EQ(json_of(account_info()), c.expected) << c.what;
}

// A valid user object that is spliced into cases whose key is bad, to show that good user fields
// never make up for a missing key.
const std::string kUser =
    R"("user":{"name":"Ann Lee","email":"ann@example.org"})";

// The key is trimmed of blanks and line breaks, then its middle parts are starred byte for byte.
// For example, KV1-ABCD-EFGHI-WXYZ keeps KV1, ABCD and WXYZ, and the five bytes of EFGHI become
// *****. Any number of byte-order marks before the value are skipped, but only white space may
// follow it. The name and email are copied untrimmed, and one that is not a string becomes empty
// without undoing the sign-in.
INSTANTIATE_TEST_SUITE_P(
    Account, LicenseCases,
    ::testing::Values(
        LicenseCase{"no license folder", std::nullopt, kSignedOut},
        LicenseCase{
            "signed in", "{" + kUser + R"(,"key":"KV1-ABCD-EFGHI-WXYZ"})",
            R"({"signedIn":true,"name":"Ann Lee","email":"ann@example.org","keyHint":"KV1-ABCD-*****-WXYZ"})"},
        LicenseCase{
            "two byte-order marks",
            "\xEF\xBB\xBF\xEF\xBB\xBF{\"key\":\"a-b-c\"}",
            R"({"signedIn":true,"name":"","email":"","keyHint":"a-b-c"})"},
        LicenseCase{"a mark after the value is not skipped",
                    "{\"key\":\"a-b-c\"}\xEF\xBB\xBF", kSignedOut},
        LicenseCase{"a second value", R"({"key":"a-b-c"} {})", kSignedOut},
        LicenseCase{"trailing text", R"({"key":"a-b-c"}x)", kSignedOut},
        LicenseCase{
            "trailing white space", "{\"key\":\"a-b-c\"}\r\n \t\n",
            R"({"signedIn":true,"name":"","email":"","keyHint":"a-b-c"})"},
        LicenseCase{"not UTF-8", "{\"key\":\"a-b-c\",\"x\":\"\xFF\"}",
                    kSignedOut},
        LicenseCase{"not JSON", "key=a-b-c", kSignedOut},
        LicenseCase{"empty file", "", kSignedOut},
        LicenseCase{"key of spaces", "{" + kUser + R"(,"key":"   "})",
                    kSignedOut},
        LicenseCase{"key of Unicode white space",
                    "{\"key\":\"\xE3\x80\x80\\u00a0\"}", kSignedOut},
        LicenseCase{"key null", "{" + kUser + R"(,"key":null})", kSignedOut},
        LicenseCase{"key a number", "{" + kUser + R"(,"key":1234})",
                    kSignedOut},
        LicenseCase{"no key", "{" + kUser + "}", kSignedOut},
        LicenseCase{"key inside user only", R"({"user":{"key":"a-b-c"}})",
                    kSignedOut},
        LicenseCase{
            "key with blanks and line breaks",
            R"({"key":" \n\tAAA-BBB-CCC-DDD\r\n "})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"AAA-BBB-***-DDD"})"},
        LicenseCase{
            "key without hyphens", R"({"key":"ABCDEFGHIJKLMNOP"})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"****"})"},
        LicenseCase{
            "key with one hyphen", R"({"key":"ABC-DEF"})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"****"})"},
        LicenseCase{
            "key of three parts", R"({"key":" K1-K2-K3 "})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"K1-K2-K3"})"},
        LicenseCase{
            "key with two hyphens after its second part",
            R"({"key":"AB-CD--EF"})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"AB-CD--EF"})"},
        LicenseCase{
            "user missing", R"({"key":"a-b-c-d"})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"a-b-*-d"})"},
        LicenseCase{
            "user a string", R"({"user":"Ann","key":"a-b-c"})",
            R"({"signedIn":true,"name":"","email":"","keyHint":"a-b-c"})"},
        LicenseCase{
            "name with spaces kept", R"({"user":{"name":"  Ann  "},"key":"k"})",
            R"({"signedIn":true,"name":"  Ann  ","email":"","keyHint":"****"})"},
        LicenseCase{
            "email a number", R"({"user":{"name":"Ann","email":5},"key":"k"})",
            R"({"signedIn":true,"name":"Ann","email":"","keyHint":"****"})"},
        LicenseCase{
            "name with quotes and a line break is escaped",
            R"({"user":{"name":"A \"B\"\nC\\"},"key":"k"})",
            R"({"signedIn":true,"name":"A \"B\"\nC\\","email":"","keyHint":"****"})"},
        LicenseCase{"top level an array", R"([{"key":"a-b-c"}])", kSignedOut},
        LicenseCase{"top level a string", R"("a-b-c")", kSignedOut}));

// A directory where the record should be reads the same as no record, not as an error.
TEST_F(AccountTest, LicenseJsonThatIsAFolderReadsAsSignedOut) {
  dir_.make_parent("Kestrova/license/license.json/x");
  EXPECT_EQ(json_of(account_info()), kSignedOut);
}

// Nothing is cached between calls. Writing a key turns signedIn on, and overwriting it with an
// empty key turns it off again.
TEST_F(AccountTest, ReadsTheFilesAgainAtEveryCall) {
  EXPECT_FALSE(account_info().signedIn);
  write_license(R"({"key":"a-b-c"})");
  EXPECT_TRUE(account_info().signedIn);
  write_license(R"({"key":""})");
  EXPECT_FALSE(account_info().signedIn);
}

// A license.json or machine.id that is not a plain small file: made by
// `make` at the given path.
struct OddFileCase {
  const char* what;
  std::function<void(const std::filesystem::path&)> make;
  // True when the content should be read as usual; false when the file must be treated as absent.
  bool read;  // whether the content counts
};

void make_fifo(const std::filesystem::path& p) {
  // ASSERT_EQ is allowed here because the function returns void. A failed mkfifo ends only this
  // helper, so the case then runs against whatever is at the path.
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
}

void link_to(const std::filesystem::path& p, const std::filesystem::path& to) {
  // std::filesystem::create_symlink takes the target first: p becomes a link pointing at `to`.
  std::filesystem::create_symlink(to, p);
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
  // disk before the caller reads them.
  std::ofstream(p, std::ios::binary) << bytes;
}

// A valid record or id of exactly `size` bytes: `text`, then blanks.
void write_padded(const std::filesystem::path& p, const std::string& text,
                  size_t size) {
  std::string bytes = text;
  // The trailing blanks are trimmed by the readers, so the content stays valid at any padded size.
  // This relies on size being at least text.size(); a smaller size would cut the text.
  bytes.resize(size, ' ');
  write_bytes(p, bytes);
}

// The two size cases make the bound inclusive: max bytes are read and max + 1 are not. The lambdas
// capture text and max by value because they run after this function has returned.
std::vector<OddFileCase> odd_files(const std::string& text, size_t max) {
  return {
      {"a FIFO without a writer", make_fifo, false},
      {"a link to /dev/zero", [](auto& p) { link_to(p, "/dev/zero"); }, false},
      {"a link to /dev/null", [](auto& p) { link_to(p, "/dev/null"); }, false},
      {"one byte over the bound",
       [=](auto& p) { write_padded(p, text, max + 1); }, false},
      {"exactly the bound", [=](auto& p) { write_padded(p, text, max); }, true},
      {"a link to a regular file",
       [=](auto& p) {
         // The link's target is a regular file in the same folder. Following the link must yield
         // its content, as for a plain file.
         write_bytes(p.parent_path() / "elsewhere", text);
         link_to(p, p.parent_path() / "elsewhere");
       },
       true},
  };
}

// Runs `read` on a thread; should it block (on a FIFO), the FIFO gets a
// writer so that the test ends, and the call counts as blocked.
template <class T>
std::optional<T> without_blocking(const std::function<T()>& read,
                                  const std::filesystem::path& path) {
  // std::launch::async forces a separate thread, so a read stuck opening a FIFO cannot stall this
  // thread. The 20-second wait is only a ceiling for a blocked read.
  std::future<T> result = std::async(std::launch::async, read);
  if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
    return result.get();
  // On a FIFO, a non-blocking open for writing succeeds only while a reader has it open. That open
  // is what releases the stuck reader; on any other kind of file the result is simply closed.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  // The thread is waited for before returning, so it no longer uses the path when the next case
  // removes and remakes it.
  result.wait();
  return std::nullopt;
}

TEST_F(AccountTest, LicenseJsonThatIsNoPlainSmallFileIsNoRecord) {
  const std::filesystem::path path =
      dir_.make_parent("Kestrova/license/license.json");
  for (const OddFileCase& c :
       odd_files(R"({"key":"a-b-c"})", kMaxLicenseFileBytes)) {
    // The old entry is removed first because mkfifo and create_symlink both fail if the path
    // already exists.
    std::filesystem::remove(path);
    c.make(path);
    std::optional<std::string> json = without_blocking<std::string>(
        [] { return json_of(account_info()); }, path);
    ASSERT_TRUE(json.has_value()) << c.what << ": account_info blocked";
    EXPECT_EQ(*json, c.read ? R"({"signedIn":true,"name":"","email":"",)"
                              R"("keyHint":"a-b-c"})"
                            : kSignedOut)
        << c.what;
  }
}

TEST_F(AccountTest, MachineIdThatIsNoPlainSmallFileIsEmpty) {
  const std::filesystem::path path =
      dir_.make_parent("Kestrova/license/machine.id");
  // The same six kinds of entry as for license.json, checked against the machine-id bound instead.
  for (const OddFileCase& c : odd_files("m-1", kMaxMachineIdBytes)) {
    std::filesystem::remove(path);
    c.make(path);
    std::optional<std::string> id =
        without_blocking<std::string>(read_machine_id, path);
    ASSERT_TRUE(id.has_value()) << c.what << ": read_machine_id blocked";
    // An entry that does not count yields an empty id rather than an error.
    EXPECT_EQ(*id, c.read ? "m-1" : "") << c.what;
  }
}

struct MaskCase {
  std::string key;
  std::string hint;
};

class MaskCases : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCases, MasksTheMiddleParts) {
  // mask_key is tested directly, without a license file, so only the key-to-hint rule is
  // exercised.
  EXPECT_EQ(mask_key(GetParam().key), GetParam().hint) << GetParam().key;
}

// Keys with fewer than two hyphens become a fixed ****, so the hint does not grow with the key.
// From two hyphens on, the first two parts and the last part stay as they are, and each middle
// part is starred at its own length. So "--" stays "--" (its middle part is empty), and "a-b-c-"
// stars only c. The last case's middle part is five bytes long, so it gets five stars.
INSTANTIATE_TEST_SUITE_P(
    Account, MaskCases,
    ::testing::Values(MaskCase{"x", "****"},
                      MaskCase{std::string(200, 'x'), "****"},
                      MaskCase{"-", "****"}, MaskCase{"--", "--"},
                      MaskCase{"a-b-c", "a-b-c"}, MaskCase{"-a-b", "-a-b"},
                      MaskCase{"a-b-c-", "a-b-*-"},
                      MaskCase{"a-b-ccccc-d", "a-b-*****-d"},
                      MaskCase{"a-b-cc-ddd-e", "a-b-**-***-e"},
                      // Bytes of UTF-8 count, not characters.
                      MaskCase{"a-b-\xC3\xA9t\xC3\xA9-d", "a-b-*****-d"}));

TEST_F(AccountTest, MachineIdIsTrimmedUtf8) {
  // When machine.id does not exist, the result is an empty string.
  EXPECT_EQ(read_machine_id(), "");
  dir_.write("Kestrova/license/machine.id", " \tm-1 x\r\n");
  // Only the ends are trimmed of blanks, tabs and line breaks; the inner space is kept.
  EXPECT_EQ(read_machine_id(), "m-1 x");
  dir_.write("Kestrova/license/machine.id", "\xEF\xBB\xBFm-2");
  // Unlike license.json, a byte-order mark here is kept as part of the id.
  EXPECT_EQ(read_machine_id(), "\xEF\xBB\xBFm-2");
  dir_.write("Kestrova/license/machine.id", "m\xFF");
  // Content that is not valid UTF-8 yields an empty id.
  EXPECT_EQ(read_machine_id(), "");
}

}  // namespace
}  // namespace kv

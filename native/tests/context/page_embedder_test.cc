/*
 * Checks the tool that turns a page folder into C++ source. pack_page_folder walks the folder and
 * Brotli-packs each file under a slash-led path together with its size. For app.js it also makes a
 * sha256 script-hash source. page_source prints a PackedPage with every byte escaped, and the
 * kv-embed-page program writes that source to a file.
 */
#include "context/embed/page_embedder.h"

#include <brotli/decode.h>

#include "gtest/gtest.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::TempDir;

// Undoes the packing, using the file's stored size as the output bound. n returns the length
// actually written.
std::string unpack(const PackedFile& f) {
  std::string out(f.size, '\0');
  size_t n = out.size();
  EXPECT_EQ(
      BrotliDecoderDecompress(f.brotli.size(),
                              reinterpret_cast<const uint8_t*>(f.brotli.data()),
                              &n, reinterpret_cast<uint8_t*>(out.data())),
      BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

// Paths come back sorted and slash-led, nested folders included. The dot-file .editor-swap is left
// out, while the empty file still gets an entry. 5000 repeated bytes pack into fewer than 100.
TEST(PageEmbedderTest, PacksEveryFileAndHashesAppJs) {
  TempDir ui;
  ui.write("index.html", "<!doctype html><script src=app.js></script>");
  ui.write("app.js", "console.log('hi');\n");
  ui.write("fonts/Inter-Bold.ttf", std::string(5000, '\x01'));
  ui.write("empty.txt", "");
  ui.write(".editor-swap", "not part of the page");
  Result<PackedPage> page = pack_page_folder(ui.path());
  ASSERT_TRUE(page) << page.error();
  std::vector<std::string> paths;
  for (const PackedFile& f : page->files) paths.push_back(f.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/app.js", "/empty.txt",
                                      "/fonts/Inter-Bold.ttf", "/index.html"}));
  EXPECT_EQ(unpack(page->files[0]), "console.log('hi');\n");
  EXPECT_EQ(unpack(page->files[1]), "");
  EXPECT_EQ(unpack(page->files[2]), std::string(5000, '\x01'));
  EXPECT_LT(page->files[2].brotli.size(), 100u);
  // printf "console.log('hi');\n" | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(
      page->hash_sources,
      std::vector<std::string>{
          "'sha256-" +
          std::string("Ge+VRx5VXNbL31S8JC7untkWsoL4kCvHXnY5lVgCxFg=") + "'"});
}

// A folder that does not exist yields an empty page, not an error. A page with no app.js gets no
// hash source.
TEST(PageEmbedderTest, CopesWithAMissingPage) {
  TempDir ui;
  Result<PackedPage> none = pack_page_folder(ui.path() / "absent");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->files.empty());
  ui.write("index.html", "x");
  Result<PackedPage> no_script = pack_page_folder(ui.path());
  ASSERT_TRUE(no_script);
  EXPECT_EQ(no_script->files.size(), 1u);
  EXPECT_TRUE(no_script->hash_sources.empty());
}

// Both the packed bytes and the path are printed as \x escapes, so a NUL, a quote or a backslash
// survive. "kFile0, 5), 3}" pairs the 5 packed bytes with the stored size 3.
TEST(PageEmbedderTest, SourceCarriesEveryByte) {
  PackedPage page;
  page.files.push_back({"/a\"b.txt", std::string("\0\x7f\xff\"\\", 5), 3});
  page.hash_sources.push_back("'sha256-x'");
  std::string src = page_source(page);
  EXPECT_NE(src.find("\"\\x00\\x7f\\xff\\x22\\x5c\""), std::string::npos)
      << src;
  EXPECT_NE(src.find("kFile0, 5), 3}"), std::string::npos) << src;
  EXPECT_NE(src.find("\\x2f\\x61\\x22\\x62"), std::string::npos)
      << src;  // "/a\"b"
  // An empty page still emits the file array, with a count of 0.
  EXPECT_NE(page_source(PackedPage{}).find("(kFiles, 0)"), std::string::npos);
}

// The tool takes the page folder and then the output path. Run with no arguments, it exits with
// code 2.
TEST(PageEmbedderTest, ToolWritesTheSource) {
  TempDir dir;
  dir.write("ui/index.html", "<p>hi</p>");
  std::filesystem::path out = dir.path() / "page.cc";
  testing::ProgramRun run =
      testing::run_program(testing::built_program("kv-embed-page"),
                           {(dir.path() / "ui").string(), out.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string src = testing::read_file(out);
  EXPECT_NE(src.find("std::span<const EmbeddedFile> embedded_page_files()"),
            std::string::npos);
  EXPECT_NE(src.find("(kFiles, 1)"), std::string::npos);
  EXPECT_EQ(testing::run_program(testing::built_program("kv-embed-page"), {})
                .exit_code,
            2);
}

}  // namespace
}  // namespace kv

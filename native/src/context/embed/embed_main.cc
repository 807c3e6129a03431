// kv-embed-page: the build step that packs the page folder into the
// program.
//
//   kv-embed-page PAGE-DIR OUTPUT.cc
#include <stdio.h>

#include <fstream>
#include <string>

#include "context/embed/page_embedder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: kv-embed-page PAGE-DIR OUTPUT.cc\n", stderr);
    return 2;
  }
  kv::Result<kv::PackedPage> page = kv::pack_page_folder(argv[1]);
  if (!page) {
    fprintf(stderr, "kv-embed-page: %s\n", page.error().c_str());
    return 1;
  }
  std::string text = kv::page_source(*page);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    fprintf(stderr, "kv-embed-page: can't write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

/*
 * Gives the pack tests a real file system and forked processes to work with. snapshot maps a
 * folder tree to relative paths so a test can compare it before and after, and write_file and
 * write_tree lay out fixtures. run_in_child runs a function in a forked process and carries its
 * text back through a pipe; run_with_memory_cap first caps that child's address space.
 * write_ordinary_archives writes the ordinary_pack_files pack through libzip, hand-built bytes,
 * the zip command and Python's zipfile, so one expectation can be checked against every writer.
 */
#include "packs/pack_test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/fault.h"
#include "packs/zip_fixtures.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace kv::testing {

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads end the walk at the first error instead of throwing, and the function
  // answers what it gathered until then. Keys are relative, so snapshots of two roots with equal
  // contents compare equal.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test comes first, so a link to a folder is recorded as a link and not as "<dir>";
    // the iterator does not descend through it by default.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string run_in_child(const std::function<void()>& prepare,
                         const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  // The child closes the read end and runs prepare before fn, so limits bind fn only. It leaves by
  // _exit, which skips the exit handlers it copied from the test process.
  if (pid == 0) {
    close(fds[0]);
    prepare();
    const std::string text = fn();
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  // Without closing its copy of the write end, the parent's read would never see end of file.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only death by signal is reported. Exit codes are not looked at, so a child that leaves early
  // through _exit answers the text it wrote, usually empty.
  if (!WIFEXITED(status))
    return "child ended by signal " + std::to_string(WTERMSIG(status));
  return text;
}

std::string run_with_memory_cap(uint64_t extra_bytes,
                                const std::function<std::string()>& fn) {
  return run_in_child(
      [extra_bytes] {
        // SIGALRM then ends a blocked child, which shows up as "child ended by signal".
        alarm(60);
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t mapped_kib = 0;
        // VmSize is given in kB; a missing line leaves 0, and the child then ends with code 3.
        while (std::getline(status, line)) {
          if (line.starts_with("VmSize:")) {
            std::istringstream(line.substr(7)) >> mapped_kib;
          }
        }
        if (mapped_kib == 0) _exit(3);
        // Example: 20000 kB mapped and extra_bytes 1048576 give 20,480,000 + 1,048,576 =
        // 21,528,576 bytes. Equal soft and hard limits keep the child from raising the limit.
        const rlim_t limit = mapped_kib * 1024 + extra_bytes;
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(4);
      },
      fn);
}

namespace {

// Writes the files of ordinary_pack_files below `root` (each folder too).
void write_tree(const fs::path& root) {
  for (const auto& [name, data] : ordinary_pack_files()) {
    if (name.back() == '/') {
      fs::create_directories(root / name);
    } else {
      write_file(root / name, data);
    }
  }
}

// Runs `command` with /bin/sh in `dir`; the test fails when it does.
void shell_in(const fs::path& dir, const std::string& command) {
  const ProgramRun run =
      run_program("/bin/sh", {"-c", "cd \"$0\" && " + command, dir.string()});
  KV_CHECK(run.exit_code == 0);
}

// Python's zipfile over a folder, with an entry for each folder, then
// `extra` empty presets; "stream" writes through a file object that can't
// seek or tell.
constexpr const char* kPythonZip = R"(
import io, os, sys, zipfile
root, out, mode, extra = sys.argv[1:5]
class Stream(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(out, 'wb') as f:
    with zipfile.ZipFile(Stream(f) if mode == 'stream' else f, 'w',
                         zipfile.ZIP_DEFLATED) as z:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            rel = os.path.relpath(folder, root)
            if rel != '.':
                z.write(folder, rel + '/')
            for name in sorted(files):
                z.write(os.path.join(folder, name),
                        os.path.normpath(os.path.join(rel, name)))
        for i in range(int(extra)):
            z.writestr('presets/Many/%d.json' % i, '',
                       compress_type=zipfile.ZIP_STORED)
)";

void python_zip(const fs::path& root, const fs::path& out,
                const std::string& mode, int extra = 0) {
  const ProgramRun run = run_program(
      "/usr/bin/python3", {"-c", kPythonZip, root.string(), out.string(), mode,
                           std::to_string(extra)});
  KV_CHECK(run.exit_code == 0);
}

}  // namespace

const std::map<std::string, std::string>& ordinary_pack_files() {
  // One shared map, built on first use; folder keys end with "/" and have empty data.
  static const std::map<std::string, std::string> files = {
      {"pack.json", R"({"id":"demo","name":"Demo"})"},
      {"presets/", ""},
      {"presets/Looks/", ""},
      {"presets/Looks/a.json", std::string(3000, 'a')},
      {"presets/empty.json", ""},
      {"presets/Empty/", ""},
  };
  return files;
}

std::vector<WrittenArchive> write_ordinary_archives(const fs::path& dir) {
  const fs::path tree = dir / "tree";
  write_tree(tree);
  std::vector<ZipItem> items;
  std::vector<RawEntry> raw;
  for (const auto& [name, data] : ordinary_pack_files()) {
    items.push_back({name, data});
    raw.push_back({name, data});
  }
  std::vector<WrittenArchive> out;
  // Records each archive in call order and returns its path as a copy, which a later push_back
  // can't invalidate.
  auto path = [&](const std::string& what, const char* file) {
    out.push_back({what, dir / file});
    return out.back().path;
  };
  write_zip(path("libzip, stored", "libzip-stored.zip"), items);
  // Set only after the stored archive is written, so the same items serve both libzip forms.
  for (auto& item : items) item.deflate = true;
  write_zip(path("libzip, deflated", "libzip-deflated.zip"), items);
  write_file(path("by hand, ZIP64", "raw-zip64.zip"),
             raw_zip(raw, "", RawZipForm::kZip64));
  write_file(path("by hand, a comment", "raw-comment.zip"),
             raw_zip(raw, "A comment PK"));
  // Each command runs inside the tree on ".", so entry names are relative to it. The pipe form
  // gives zip stdout, where it can't seek back.
  const std::string zip = "zip -q -r ";
  shell_in(tree, zip + "\"" + path("zip -r", "zip.zip").string() + "\" .");
  shell_in(tree,
           zip + "-fz \"" + path("zip -r -fz", "zip64.zip").string() + "\" .");
  shell_in(tree, "echo 'A comment' | " + zip + "-z \"" +
                     path("zip -r -z", "zip-comment.zip").string() + "\" .");
  shell_in(tree, zip + "- . | cat > \"" +
                     path("zip -r to a pipe", "zip-pipe.zip").string() + "\"");
  python_zip(tree, path("Python zipfile", "python.zip"), "file");
  python_zip(tree, path("Python zipfile, a stream", "python-stream.zip"),
             "stream");
  return out;
}

fs::path write_python_archive(const fs::path& path, int extra) {
  // The tree goes beside the archive, e.g. many.zip.d next to many.zip.
  const fs::path tree = path.parent_path() / (path.filename().string() + ".d");
  write_tree(tree);
  python_zip(tree, path, "file", extra);
  return path;
}

}  // namespace kv::testing

// Child processes on Windows, with CreateProcessW. Only the child's three
// standard handles are inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so a
// pipe or file opened meanwhile by another thread never leaks into it.
#include "core/process.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/executable_path.h"
#include "core/win32/wide.h"
#include "core/win32/windows_error.h"

namespace kv {
namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

class HandlePipeReader final : public PipeReader {
 public:
  explicit HandlePipeReader(Handle h) : h_(std::move(h)) {}
  Result<size_t> read(std::span<char> buffer) override {
    const DWORD want = static_cast<DWORD>(
        std::min<size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (ReadFile(h_.get(), buffer.data(), want, &got, nullptr))
      return static_cast<size_t>(got);
    const DWORD error = GetLastError();
    // The writer's end closed: the end of the stream.
    if (error == ERROR_BROKEN_PIPE) return size_t{0};
    return Fail(windows_error_text(error));
  }

 private:
  Handle h_;
};

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(Handle process, Handle out, Handle err)
      : process_(std::move(process)),
        out_(std::move(out)),
        err_(std::move(err)) {}
  std::unique_ptr<PipeReader> take_stdout() override { return take(out_); }
  std::unique_ptr<PipeReader> take_stderr() override { return take(err_); }
  Result<int> wait() override {
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0)
      return Fail(last_windows_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code))
      return Fail(last_windows_error_text());
    return static_cast<int>(code);
  }

 private:
  static std::unique_ptr<PipeReader> take(Handle& h) {
    if (!h.valid()) return nullptr;
    return std::make_unique<HandlePipeReader>(std::move(h));
  }
  Handle process_;
  Handle out_;
  Handle err_;
};

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring folder_of(UINT (*get)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = get(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return std::wstring(buf, n);
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  wchar_t last = folder.back();
  if (last == L'\\' || last == L'/') return folder + name;
  return folder + L'\\' + name;
}

// The program search: a name with a separator is a path; a name without
// an extension gets ".exe"; then the program's own folder, the system
// folder, the Windows folder and the folders of PATH, in that order.
std::optional<std::wstring> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  std::wstring name = widen(program);
  if (name.find(L'\0') != std::wstring::npos) return std::nullopt;
  if (name.find_first_of(L"\\/") != std::wstring::npos)
    return is_file(name) ? std::optional(name) : std::nullopt;
  if (name.find(L'.') == std::wstring::npos) name += L".exe";

  std::vector<std::wstring> folders;
  if (std::optional<std::filesystem::path> exe = executable_path())
    folders.push_back(exe->parent_path().native());
  folders.push_back(folder_of(GetSystemDirectoryW));
  folders.push_back(folder_of(GetWindowsDirectoryW));
  DWORD path_size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size > 0) {
    std::wstring path(path_size, L'\0');
    DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), path_size);
    path.resize(n < path_size ? n : 0);
    size_t start = 0;
    for (;;) {
      size_t end = path.find(L';', start);
      std::wstring folder = path.substr(start, end - start);
      // PATH entries may be quoted.
      if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
        folder = folder.substr(1, folder.size() - 2);
      if (!folder.empty()) folders.push_back(folder);
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
  }
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    std::wstring candidate = joined(folder, name);
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Appends one argument with the C runtime's quoting rules: quotes around
// an empty argument or one holding a blank or tab; a quotation mark
// escaped with a backslash, and the backslashes before it (or before the
// closing quote) doubled.
void append_argument(std::wstring& line, std::wstring_view arg) {
  const bool quote =
      arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') line.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    line += c;
  }
  if (quote) {
    line.append(backslashes, L'\\');
    line += L'"';
  }
}

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

Result<Handle> open_null(bool for_writing) {
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE h = CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(last_windows_error_text());
  return Handle(h);
}

// One standard stream of the child: its inheritable end, and for a pipe
// our own (not inheritable) reading end.
struct Stream {
  Handle child;
  Handle ours;
};

Result<Stream> make_stream(Stdio how, DWORD std_id, bool child_writes) {
  Stream s;
  if (how == Stdio::kPipe && child_writes) {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0))
      return Fail(last_windows_error_text());
    s.ours = Handle(read_end);
    s.child = Handle(write_end);
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0))
      return Fail(last_windows_error_text());
    return s;
  }
  if (how == Stdio::kInherit) {
    HANDLE own = GetStdHandle(std_id);
    HANDLE copy = nullptr;
    if (own != nullptr && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0,
                        TRUE, DUPLICATE_SAME_ACCESS)) {
      s.child = Handle(copy);
      return s;
    }
  }
  // The null device; also for a piped standard input, which is offered no
  // writer and so reads nothing.
  KV_ASSIGN_OR_RETURN(s.child, open_null(child_writes));
  return s;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec) {
  std::optional<std::wstring> program = find_program(spec.program);
  if (!program) return Fail("program not found");

  std::wstring line = L"\"" + widen(spec.program) + L"\"";
  for (const std::string& arg : spec.args) {
    line += L' ';
    append_argument(line, widen(arg));
  }

  KV_ASSIGN_OR_RETURN(Stream in, make_stream(spec.in, STD_INPUT_HANDLE, false));
  KV_ASSIGN_OR_RETURN(Stream out,
                      make_stream(spec.out, STD_OUTPUT_HANDLE, true));
  KV_ASSIGN_OR_RETURN(Stream err,
                      make_stream(spec.err, STD_ERROR_HANDLE, true));

  HANDLE inherited[3] = {in.child.get(), out.child.get(), err.child.get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buffer(attr_size);
  auto* attrs =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return Fail(last_windows_error_text());
  struct AttrsGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsGuard() { DeleteProcThreadAttributeList(a); }
  } attrs_guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 inherited, sizeof inherited, nullptr, nullptr))
    return Fail(last_windows_error_text());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.child.get();
  si.StartupInfo.hStdOutput = out.child.get();
  si.StartupInfo.hStdError = err.child.get();
  si.lpAttributeList = attrs;

  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  if (spec.console == ConsoleWindow::kHidden) flags |= CREATE_NO_WINDOW;

  std::wstring cwd;
  if (spec.cwd) cwd = spec.cwd->native();

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                      flags, nullptr, spec.cwd ? cwd.c_str() : nullptr,
                      &si.StartupInfo, &pi))
    return Fail(last_windows_error_text());
  CloseHandle(pi.hThread);
  // The child's ends close here, so the end of a stream arrives when the
  // child (and only the child) closes its copy.
  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChild>(
      Handle(pi.hProcess), std::move(out.ours), std::move(err.ours)));
}

uint64_t current_process_id() {
  return static_cast<uint64_t>(GetCurrentProcessId());
}

void start_detached(const ProcessSpec& spec) {
  ProcessSpec quiet = spec;
  quiet.in = quiet.out = quiet.err = Stdio::kNull;
  auto child = start_process(quiet);
  (void)child;  // dropping it closes our handles; the child runs on
}

}  // namespace kv

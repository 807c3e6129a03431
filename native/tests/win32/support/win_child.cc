/*
 * Starts a child process with its three standard streams on anonymous pipes, a quoted command line
 * and an environment block built from the spec. Two detached threads copy standard output and
 * error into a shared, mutex-guarded Streams object. read_line takes lines from the output buffer
 * and error_output copies the error buffer. The shared_ptr keeps the buffers alive for the threads
 * after the WinChild is gone. The destructor closes standard input, ends a child that still runs
 * and waits for it.
 */
#include "support/win_child.h"

#include <cwchar>

namespace kv::testing {

// Backslashes matter only before a quote: n backslashes before a quote become 2n+1 and the quote,
// and a run at the end of a quoted argument is doubled so it can't escape the closing quote.
// Example: `a b\` becomes `"a b\\"`.
std::wstring quote_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += L' ';
    const std::wstring& a = args[i];
    // Only non-empty arguments without blank, tab or quote go in bare; an empty one becomes "" so
    // it still counts as an argument.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
      line += a;
      continue;
    }
    line += L'"';
    size_t slashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      if (c == L'"')
        line.append(slashes * 2 + 1, L'\\');
      else
        line.append(slashes, L'\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

namespace {

std::wstring environment_block(
    const std::map<std::wstring, std::wstring>& add) {
  std::map<std::wstring, std::wstring> all;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (LPWCH p = block; *p; p += std::wcslen(p) + 1) {
      std::wstring entry(p);
      // The search starts at 1 because some entries have names that begin with '='.
      size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : add) all[k] = v;
  std::wstring out;
  for (const auto& [k, v] : all) out += k + L"=" + v + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

WinChild::WinChild(const WinChildSpec& spec) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, out_read, out_write, err_read, err_write;
  CreatePipe(&in_read, &stdin_write_, &inherit, 0);
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  // This process's ends are made non-inheritable; a child holding the write end of its own
  // standard input would never see that input close.
  SetHandleInformation(stdin_write_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  std::wstring line = quote_command_line(spec.argv);
  std::wstring env = environment_block(spec.env);
  std::wstring cwd = spec.cwd ? spec.cwd->wstring() : std::wstring();
  if (CreateProcessW(spec.argv[0].c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, env.data(),
                     spec.cwd ? cwd.c_str() : nullptr, &si, &pi)) {
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    CloseHandle(pi.hThread);
  }
  // The child's ends are closed here whether or not the start worked, so once every process
  // holding them is gone ReadFile in pump fails and the threads finish.
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  std::thread(pump, streams_, out_read, true).detach();
  std::thread(pump, streams_, err_read, false).detach();
}

void WinChild::pump(std::shared_ptr<Streams> streams, HANDLE pipe,
                    bool is_out) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
    std::lock_guard lock(streams->mu);
    (is_out ? streams->out : streams->err).append(buf, got);
  }
  CloseHandle(pipe);
  std::lock_guard lock(streams->mu);
  if (is_out) streams->out_ended = true;
}

WinChild::~WinChild() {
  close_stdin();
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10'000);
    CloseHandle(process_);
  }
}

std::optional<std::string> WinChild::read_line(
    std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      std::lock_guard lock(streams_->mu);
      std::string& out = streams_->out;
      size_t nl = out.find('\n');
      if (nl != std::string::npos) {
        std::string line = out.substr(0, nl);
        // The line and its LF are removed from the buffer, so each line is returned once; text
        // after the last LF stays until an LF arrives.
        out.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (streams_->out_ended) return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    Sleep(10);
  }
}

std::string WinChild::error_output() {
  std::lock_guard lock(streams_->mu);
  return streams_->err;
}

void WinChild::close_stdin() {
  // Nulling the handle makes a second call, such as the destructor's, do nothing.
  if (stdin_write_) CloseHandle(stdin_write_);
  stdin_write_ = nullptr;
}

std::optional<DWORD> WinChild::wait(std::chrono::milliseconds bound) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) !=
      WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

}  // namespace kv::testing

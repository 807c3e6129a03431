/*
 * Shared machinery for the end-to-end tests: one Xvfb server per test process, a Python store
 * server per test, and an E2eTest fixture that gives each test its own folders and environment.
 * start() brings up the store server, a WebKitWebDriver process and a session whose browser binary
 * is the program itself, then waits until the page has drawn. js, seen, wait_for and click drive
 * the page over that session, and record and recorded log card states from inside the page.
 * TearDown ends the session, stops the driver and waits until the program and its window are gone.
 */
#include "e2e_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/json_writer.h"
#include "core/text.h"
#include "testing/free_port.h"
#include "testing/run_program.h"
#include "x_client.h"

namespace kv::testing {
namespace {

using Clock = std::chrono::steady_clock;
// The pause between attempts in every polling loop of this file.
constexpr milliseconds kPoll(20);

// Screenshots are named after the running test. A "/" in a parameterised test name would otherwise
// make a subfolder, and outside a test the name falls back to "e2e".
std::string test_name() {
  const ::testing::TestInfo* info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "e2e";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// `text` in single quotes for sh, its bytes as they are.
std::string sh_quote(const std::string& text) {
  // Each single quote closes the quoted run, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// KV_SCREENSHOT_DIR wins when it is set and not empty; otherwise shots go under the source tree's
// build-test folder.
std::filesystem::path screenshot_dir() {
  if (const char* dir = std::getenv("KV_SCREENSHOT_DIR"); dir && *dir)
    return dir;
  return std::filesystem::path(KV_SOURCE_DIR) / "build-test" / "e2e-shots";
}

// Standard Base64 to bytes (the driver's screenshots).
std::string from_base64(const std::string& text) {
  // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, so the buffer holds
  // text.size() / 4 * 3 plus slack. It does not drop the zero bytes that "=" padding stands for,
  // so the loop below subtracts one per trailing "=". A final group "xx==" counts as 3 decoded
  // bytes, minus 2, leaving 1. A negative result means the text was not Base64 and gives an empty
  // string.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "";
  size_t size = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

}  // namespace

// Starts Xvfb once per process and keeps it for all tests. With -displayfd 1 the server writes its
// display number on standard output, which is read here as ":N". If no line comes within 30
// seconds the display stays empty. Because the child is already set, every later call then returns
// that empty string without trying again, and start() and TearDown check for it.
const std::string& x_display() {
  static std::unique_ptr<Child> xvfb;
  static std::string display;
  if (xvfb) return display;
  ChildSpec x;
  x.argv = {"/usr/bin/Xvfb", "-screen", "0",          "1280x1024x24",
            "-nolisten",     "tcp",     "-displayfd", "1"};
  x.quiet = true;
  xvfb = std::make_unique<Child>(x);
  if (std::optional<std::string> n = xvfb->read_line(milliseconds(30'000)))
    display = ":" + *n;
  return display;
}

// Port 0 leaves the choice of port to the server. The first line it prints becomes base_, and an
// empty base_ tells start() that the server did not come up. The server gets --exit-with-stdin,
// and keep_stdin is set along with it.
StoreServer::StoreServer(const std::filesystem::path& root,
                         const std::vector<std::string>& flags) {
  ChildSpec spec;
  spec.argv = {"/usr/bin/python3", KV_STORE_SERVER, "--root",
               root.string(),      "--port",        "0",
               "--exit-with-stdin"};
  spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
  spec.keep_stdin = true;
  spec.quiet = true;
  child_ = std::make_unique<Child>(spec);
  if (std::optional<std::string> line = child_->read_line(milliseconds(30'000)))
    base_ = *line;
}

E2eTest::E2eTest() {
  // Every folder that the program or the environment points at is created up front inside root(),
  // so runs do not use the developer's own folders.
  for (const auto& p : {local_app_data(), files_dir(), store_dir(), app_dir(),
                        stand_in_dir(), root() / "runtime", root() / "home",
                        root() / "appdata", root() / "programs"})
    std::filesystem::create_directories(p);
  // The XDG base directory rules require the runtime folder to be private to its owner, and the
  // program's instance lock lives there (see TearDown).
  std::filesystem::permissions(root() / "runtime",
                               std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // KV_API_BASE here is only a default, which start() replaces with the store server's address
  // before anything is launched. stand_in_dir() comes first on PATH, so programs placed there are
  // found before the system's.
  env_ = {
      {"DISPLAY", x_display()},
      {"KV_TEST_AUTOMATION", "1"},
      {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
      {"LOCALAPPDATA", local_app_data().string()},
      // GTK and WebKit keep their caches and settings under the home
      // folder; the test's own keeps the developer's untouched.
      {"HOME", (root() / "home").string()},
      {"XDG_CACHE_HOME", (root() / "home/.cache").string()},
      {"XDG_DATA_HOME", (root() / "home/.local/share").string()},
      {"XDG_CONFIG_HOME", (root() / "home/.config").string()},
      {"APPDATA", (root() / "appdata").string()},
      {"ProgramFiles", (root() / "programs").string()},
      {"PATH", stand_in_dir().string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"NO_AT_BRIDGE", "1"},
      {"MESA_SHADER_CACHE_DISABLE", "true"},
      {"KV_API_BASE", "http://127.0.0.1:9/api/v1"},
      // GTK and WebKit keep one-time allocations until the process ends;
      // in a sanitizer build those are not the program's leaks.
      {"ASAN_OPTIONS", "detect_leaks=0"},
      {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
  };
}

E2eTest::~E2eTest() = default;

// The order matters. The failure screenshot needs the live session, the session is ended before
// its driver process is stopped, and root()'s folders may go only after the program has released
// its instance lock. Only the last 4000 bytes of the driver log are printed.
void E2eTest::TearDown() {
  if (HasFailure()) {
    if (driver_) shot("at-failure");
    std::string log = read_file(root() / "driver.log");
    if (log.size() > 4000) log = "…" + log.substr(log.size() - 4000);
    std::cerr << "--- error output of the driver and the program:\n"
              << log << "\n---\n";
  }
  if (driver_) (void)driver_->end_session();
  if (driver_process_) {
    driver_process_->terminate();
    driver_process_->wait(milliseconds(10'000));
  }
  driver_.reset();
  driver_process_.reset();
  store_.reset();
  // The running program holds its instance lock until it has ended; its
  // folders go only after that.
  std::filesystem::path lock = root() / "runtime" / "com.kestrova.manager-sim";
  // A non-blocking exclusive flock succeeds only when no other process holds the lock, so the loop
  // waits up to 10 seconds for the program to end. If the lock file can't be opened there is
  // nothing to wait for, and closing the descriptor releases the lock again.
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  auto deadline = Clock::now() + milliseconds(10'000);
  while (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(kPoll);
  if (fd >= 0) ::close(fd);
  // A program that ran without the lock may still show its window, which
  // the next test must not take for its own.
  if (x_display().empty()) return;
  // Polls with a zero timeout until no window of that title is left or 10 seconds have passed.
  XClient x(x_display());
  deadline = Clock::now() + milliseconds(10'000);
  while (x.ok() && x.find_window("Kestrova Manager", milliseconds(0)) != 0 &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(kPoll);
}

// Once start() has set own_copy_, every later launch through start_again or launch uses the copy
// in app_dir(); otherwise they use the built program.
std::filesystem::path E2eTest::program() const {
  return own_copy_ ? app_dir() / "kestrova-manager"
                   : built_program("kestrova-manager");
}

// Records a failure and returns false at the first step that does not come up: Xvfb, the store
// server, the program copy, the driver, the session, or the page within 60 seconds.
bool E2eTest::start(const StartSpec& spec) {
  if (x_display().empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return false;
  }
  store_ = std::make_unique<StoreServer>(store_dir(), spec.store_flags);
  if (store_->base().empty()) {
    ADD_FAILURE() << "the store server did not start";
    return false;
  }
  env_["KV_API_BASE"] = store_->api_base();

  own_copy_ = spec.own_copy;
  if (own_copy_) {
    // A hard link keeps the copy cheap; the program finds its payload
    // beside the path it was started from.
    std::error_code ec;
    // If the link fails, for instance across file systems, the program is copied instead; start()
    // gives up only when both fail.
    std::filesystem::create_hard_link(built_program("kestrova-manager"),
                                      program(), ec);
    if (ec)
      std::filesystem::copy_file(built_program("kestrova-manager"), program(),
                                 ec);
    if (ec) {
      ADD_FAILURE() << "can't copy the program: " << ec.message();
      return false;
    }
  }

  // The driver gets a free port and the same environment the program will have, so the program it
  // starts sees the test's folders and display.
  int port = free_port();
  ChildSpec d;
  // Its error output, and the program's, go to a file that a failing test
  // shows.
  d.argv = {"/bin/sh",
            "-c",
            "exec \"$0\" \"$1\" 2>\"$2\"",
            "/usr/bin/WebKitWebDriver",
            "--port=" + std::to_string(port),
            (root() / "driver.log").string()};
  d.env = env_;
  d.cwd = root();
  driver_process_ = std::make_unique<Child>(d);
  driver_ = std::make_unique<WebDriver>(port);
  auto deadline = Clock::now() + milliseconds(30'000);
  // Polls /status until the driver answers or 30 seconds have passed.
  while (!driver_->request("GET", "/status")) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "WebKitWebDriver did not start";
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  std::string args = "[";
  std::filesystem::path binary = program();
  // When every argument is valid UTF-8 they go straight into the capabilities as a JSON array such
  // as ["a","b"].
  if (std::all_of(spec.args.begin(), spec.args.end(), is_valid_utf8)) {
    for (const std::string& a : spec.args)
      args += (args.size() > 1 ? "," : "") + json_quote(a);
  } else {
    // The driver's JSON can't carry bytes that are not UTF-8: a launcher
    // script holds them and starts the program with them, followed by what
    // the driver adds.
    binary = root() / "launch.sh";
    // The script execs the program with each argument single-quoted and then appends "$@", so
    // whatever the driver passes comes after them.
    std::string script = "#!/bin/sh\nexec " + sh_quote(program().string());
    for (const std::string& a : spec.args) script += " " + sh_quote(a);
    script += " \"$@\"\n";
    std::ofstream(binary, std::ios::binary | std::ios::trunc) << script;
    std::filesystem::permissions(binary,
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
  }
  args += "]";
  // The capabilities name the program, or its launcher, as the browser binary, so the driver
  // starts it with these arguments and talks to its page.
  std::string caps = "{\"webkitgtk:browserOptions\":{\"binary\":" +
                     json_quote(binary.string()) + ",\"args\":" + args + "}}";
  if (Result<void> r = driver_->start_session(caps); !r) {
    ADD_FAILURE() << "no WebDriver session: " << r.error();
    driver_.reset();
    return false;
  }
  // The page counts as drawn only when the program's global object exists, loading is complete and
  // a .product element is present.
  return wait_for(
      "typeof window.__KESTROVA__ === 'object' && "
      "document.readyState === 'complete' && "
      "document.querySelector('.product') !== null",
      "the page to draw", milliseconds(60'000));
}

namespace {

// Builds the spec for starting the program outside WebDriver, with the test's environment minus
// KV_TEST_AUTOMATION.
ChildSpec program_start(const std::filesystem::path& program,
                        const std::vector<std::string>& args,
                        std::map<std::string, std::string> env,
                        const std::filesystem::path& cwd) {
  ChildSpec spec;
  spec.argv = {program.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = std::move(env);
  spec.env.erase("KV_TEST_AUTOMATION");
  spec.cwd = cwd;
  return spec;
}

}  // namespace

// Runs the program to completion and returns its exit code, or -1 if it has not ended within 30
// seconds. An empty cwd means root().
int E2eTest::start_again(const std::vector<std::string>& args,
                         const std::filesystem::path& cwd) {
  Child later(program_start(program(), args, env_, cwd.empty() ? root() : cwd));
  return later.wait(milliseconds(30'000)).value_or(-1);
}

// Unlike start_again, this returns the running child to the caller without waiting for it.
std::unique_ptr<Child> E2eTest::launch(const std::vector<std::string>& args) {
  return std::make_unique<Child>(program_start(program(), args, env_, root()));
}

// A missing driver or a failing script gives a null JsonValue. The failure is recorded and the
// caller carries on with that value.
JsonValue E2eTest::js(const std::string& body) {
  if (!driver_) return JsonValue();
  Result<JsonValue> v = driver_->run(body);
  if (!v) {
    ADD_FAILURE() << "script failed: " << v.error() << "\n" << body;
    return JsonValue();
  }
  return std::move(*v);
}

std::string E2eTest::js_text(const std::string& body) {
  return text_of(js(body));
}

// The try/catch makes a condition that throws, such as one that reads from a card not yet drawn,
// count as false. The condition is tried at least once even with a zero timeout, because the
// deadline is checked only after each attempt. No failure is recorded here; wait_for does that.
bool E2eTest::seen(const std::string& condition, milliseconds timeout) {
  if (!driver_) return false;
  std::string script =
      "try { return !!(" + condition + "); } catch (e) { return false; }";
  auto deadline = Clock::now() + timeout;
  for (;;) {
    Result<JsonValue> v = driver_->run(script);
    if (v && v->is_bool() && v->as_bool()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool E2eTest::wait_for(const std::string& condition, const std::string& what,
                       milliseconds timeout) {
  if (!driver_) return false;
  // On timeout the failure message carries the condition and the visible text of #app, or of the
  // body, and a "timeout" screenshot is taken.
  if (seen(condition, timeout)) return true;
  Result<JsonValue> text = driver_->run(
      "return document.getElementById('app') ? "
      "document.getElementById('app').innerText : document.body.innerText");
  ADD_FAILURE() << "timed out waiting for " << what << "\n  (" << condition
                << ")\npage text:\n"
                << (text ? text_of(*text) : text.error());
  shot("timeout");
  return false;
}

void E2eTest::click(const std::string& css) {
  if (!driver_) return;
  // Every change of the page redraws its markup, so an element found may be
  // replaced before the click reaches it: find it again then.
  auto deadline = Clock::now() + milliseconds(10'000);
  std::string problem;
  // Each round finds the element again by CSS selector and then clicks it by its id, which is the
  // value of the first member of the returned object.
  while (Clock::now() < deadline) {
    Result<JsonValue> el = driver_->session(
        "POST", "/element",
        "{\"using\":\"css selector\",\"value\":" + json_quote(css) + "}");
    if (!el || !el->is_object() || el->members().empty()) {
      problem = "no element: " + (el ? to_json(*el) : el.error());
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    std::string id = text_of(el->members().front().second);
    Result<JsonValue> clicked =
        driver_->session("POST", "/element/" + id + "/click", "{}");
    if (clicked) return;
    problem = clicked.error();
    // A card that is still sliding into place may lie under another.
    if (problem.find("stale element") == std::string::npos &&
        problem.find("intercepted") == std::string::npos)
      break;
    std::this_thread::sleep_for(kPoll);
  }
  ADD_FAILURE() << "can't click " << css << ": " << problem;
}

void E2eTest::shot(const std::string& state) {
  if (!driver_) return;
  std::filesystem::path dir = screenshot_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path file = dir / (test_name() + "-" + state + ".png");
  // What the X server shows, after the page has painted its latest frame.
  (void)driver_->run_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
  // The shot is taken of the X screen through import, cropped to a fixed area. Only if that fails
  // does it fall back to the driver's own screenshot, a Base64 PNG decoded into the same file.
  ProgramRun run = run_program(
      "/usr/bin/import", {"-display", x_display(), "-window", "root", "-crop",
                          "1040x760+120+132", file.string()});
  if (run.exit_code == 0) return;
  Result<JsonValue> png = driver_->session("GET", "/screenshot");
  if (!png || !png->is_string()) return;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << from_base64(png->as_string());
}

// Installs a MutationObserver on #app in the page. At each change it joins the cards whose data-k
// starts with prefix into one line such as "q:k1=...|q:k2=...". Each status comes from .st, else
// .meta.err, else is empty. The line is added to window.kvRec[prefix] only when it differs from
// the last one, and each call starts a fresh array for its prefix.
void E2eTest::record(const std::string& prefix) {
  std::string p = json_quote(prefix);
  js("const prefix = " + p +
     ";"
     "window.kvRec = window.kvRec || {};"
     "const log = window.kvRec[prefix] = [];"
     "const take = () => {"
     "  const line = [...document.querySelectorAll('[data-k]')]"
     "    .filter(c => c.dataset.k.startsWith(prefix))"
     "    .map(c => c.dataset.k + '=' + ((c.querySelector('.st') || "
     "      c.querySelector('.meta.err') || {}).textContent || ''))"
     "    .join('|');"
     "  if (log[log.length - 1] !== line) log.push(line);"
     "};"
     "new MutationObserver(take).observe(document.getElementById('app'),"
     "  {childList: true, subtree: true, characterData: true});"
     "take(); return 1;");
}

// Returns the lines logged for prefix, or an empty list when record was never called for it.
std::vector<std::string> E2eTest::recorded(const std::string& prefix) {
  JsonValue v =
      js("return (window.kvRec || {})[" + json_quote(prefix) + "] || [];");
  std::vector<std::string> out;
  if (v.is_array())
    for (const JsonValue& line : v.items()) out.push_back(text_of(line));
  return out;
}

// Lists every file and folder below dir as sorted relative paths such as "sly/pack.json". An error
// ends the listing early without a failure, so a missing dir gives an empty list.
std::vector<std::string> E2eTest::tree(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    // Lexically: a file may go while it is listed (a job's lock).
    names.push_back(it->path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// json_quote adds the attribute value's double quotes and escapes, so card("i:sly") yields
// document.querySelector('[data-k="i:sly"]'), an expression to embed in scripts.
std::string E2eTest::card(const std::string& key) {
  return "document.querySelector('[data-k=" + json_quote(key) + "]')";
}

// Falls back at each step, so the expression gives an empty string instead of throwing when the
// card or its .st element is missing.
std::string E2eTest::status_of(const std::string& key) {
  return "((" + card(key) +
         " || {querySelector: () => null}).querySelector('.st') || "
         "{textContent: ''}).textContent";
}

}  // namespace kv::testing

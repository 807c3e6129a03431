// A small WebDriver client (the W3C protocol over HTTP on 127.0.0.1) for
// driving the real window through WebKitWebDriver.
#ifndef KESTROVA_TESTS_SHELL_WEBDRIVER_H_
#define KESTROVA_TESTS_SHELL_WEBDRIVER_H_

#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/result.h"

namespace kv::testing {

class WebDriver {
 public:
  explicit WebDriver(int port)
      : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // One request; the answer's "value", or the error's text.
  Result<JsonValue> request(std::string_view method, const std::string& path,
                            const std::string& body_json = "");
  // Starts a session with `capabilities_json` (the alwaysMatch object).
  Result<void> start_session(const std::string& capabilities_json);
  Result<void> end_session();
  // Runs `script` as an async function body: it receives `done` as
  // arguments[0] and answers through it.
  Result<JsonValue> run_async(const std::string& script);
  Result<JsonValue> run(const std::string& script);  // "return ..." bodies
  Result<JsonValue> session(std::string_view method, const std::string& path,
                            const std::string& body_json = "");

 private:
  std::string base_;
  std::string session_;
};

// The text of a JSON string value, or "" for anything else.
std::string text_of(const JsonValue& v);

}  // namespace kv::testing

#endif  // KESTROVA_TESTS_SHELL_WEBDRIVER_H_

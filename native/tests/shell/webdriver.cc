/*
 * Sends W3C WebDriver commands over HTTP with libcurl and unwraps the "value" member of each JSON
 * answer. request does the transport and maps driver errors to failures. session prefixes the id
 * that start_session stores and end_session clears, so session calls need start_session first. run
 * and run_async wrap a script into an execute request.
 */
#include "webdriver.h"

#include <curl/curl.h>

#include "core/json_reader.h"
#include "core/json_writer.h"

namespace kv::testing {
namespace {

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA; returning size
// * n tells curl the whole chunk was taken.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::string text_of(const JsonValue& v) {
  return v.is_string() ? v.as_string() : "";
}

Result<JsonValue> WebDriver::request(std::string_view method,
                                     const std::string& path,
                                     const std::string& body_json) {
  CURL* curl = curl_easy_init();
  std::string url = base_ + path, answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // "*" keeps these loopback requests off any proxy set in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only POST carries a body; its length is given so curl does not measure it.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_json.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE,
                     static_cast<long>(body_json.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  // Freed before rc is checked, so every return path releases the list and handle.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
  KV_ASSIGN_OR_RETURN(JsonValue v, parse_json(answer));
  const JsonValue* value = v.find("value");
  if (!value) return Fail("no value in " + answer);
  // An error answer looks like {"value":{"error":"no such window","message":"x"}} and becomes the
  // failure "no such window: x".
  if (value->is_object() && value->find("error"))
    return Fail(
        text_of(*value->find("error")) + ": " +
        (value->find("message") ? text_of(*value->find("message")) : ""));
  return *value;
}

Result<void> WebDriver::start_session(const std::string& capabilities_json) {
  KV_ASSIGN_OR_RETURN(JsonValue v,
                      request("POST", "/session",
                              "{\"capabilities\":{\"alwaysMatch\":" +
                                  capabilities_json + "}}"));
  const JsonValue* id = v.find("sessionId");
  if (!id) return Fail("no session id");
  session_ = text_of(*id);
  return {};
}

Result<void> WebDriver::end_session() {
  if (session_.empty()) return {};
  auto r = request("DELETE", "/session/" + session_);
  // Cleared even when the DELETE fails, so a repeat call returns at once.
  session_.clear();
  if (!r) return Fail(r.error());
  return {};
}

Result<JsonValue> WebDriver::session(std::string_view method,
                                     const std::string& path,
                                     const std::string& body_json) {
  // With session "abc" and path "/title" this requests "/session/abc/title".
  return request(method, "/session/" + session_ + path, body_json);
}

Result<JsonValue> WebDriver::run_async(const std::string& script) {
  return session("POST", "/execute/async",
                 "{\"script\":" + json_quote(script) + ",\"args\":[]}");
}

Result<JsonValue> WebDriver::run(const std::string& script) {
  return session("POST", "/execute/sync",
                 "{\"script\":" + json_quote(script) + ",\"args\":[]}");
}

}  // namespace kv::testing

#include "core/json_writer.h"

#include <charconv>

#include "core/fault.h"
#include "core/text.h"

namespace kv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape letter for the bytes with a short escape, 'u' for the other
// bytes below 0x20, '8' for the bytes that begin or continue a multi-byte
// sequence (checked for UTF-8), 0 for bytes copied as they are.
constexpr auto kEscape = [] {
  struct Table {
    char c[256] = {};
  } t;
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  for (int i = 0x80; i < 0x100; ++i) t.c[i] = '8';
  t.c['\b'] = 'b';
  t.c['\f'] = 'f';
  t.c['\n'] = 'n';
  t.c['\r'] = 'r';
  t.c['\t'] = 't';
  t.c['"'] = '"';
  t.c['\\'] = '\\';
  return t;
}();

// Bytes that are not UTF-8 become U+FFFD here, whatever the caller passed:
// every text that reaches the page goes through this, and a page handed a
// byte that is not UTF-8 can't read the whole answer or event.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const char e = kEscape.c[b];
    if (e == 0) {
      ++i;
      continue;
    }
    if (e == '8') {
      size_t ill_formed = 0;
      if (size_t n = utf8_sequence_at(text, i, &ill_formed)) {
        i += n;
        continue;
      }
      out.append(text.data() + run, i - run);
      out.append(kReplacementCharacter);
      i += ill_formed;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      out.append("00");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

template <class N>
void append_integer(std::string& out, N n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  KV_CHECK(ec == std::errc());
  out.append(buf, end);
}

}  // namespace

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) {
      out_.push_back(',');
    } else {
      has_element_.back() = 1;
    }
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_element_.push_back(0);
}

void JsonWriter::end_object() {
  KV_CHECK(!has_element_.empty() && !after_key_);
  has_element_.pop_back();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_element_.push_back(0);
}

void JsonWriter::end_array() {
  KV_CHECK(!has_element_.empty() && !after_key_);
  has_element_.pop_back();
  out_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
  KV_CHECK(!has_element_.empty() && !after_key_);
  before_value();
  append_quoted(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::number(uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void JsonWriter::number(int64_t n) {
  before_value();
  append_integer(out_, n);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void JsonWriter::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::kNull:
      null();
      return;
    case JsonKind::kBool:
      boolean(v.as_bool());
      return;
    case JsonKind::kNumber:
      raw(v.number_text());
      return;
    case JsonKind::kString:
      string(v.as_string());
      return;
    case JsonKind::kArray:
      begin_array();
      for (const JsonValue& item : v.items()) value(item);
      end_array();
      return;
    case JsonKind::kObject:
      begin_object();
      for (const JsonValue::Member& m : v.members()) {
        key(m.first);
        value(m.second);
      }
      end_object();
      return;
  }
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string to_json(const JsonValue& value) {
  JsonWriter w;
  w.value(value);
  return w.take();
}

}  // namespace kv

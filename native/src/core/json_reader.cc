/*
 * Reads JSON incrementally from a ByteSource through one 64 KiB buffer, offering a pull interface
 * (peek, typed reads, begin_object/next_key, begin_array/next_element, skip_value) and a
 * whole-tree read_value. The first failure is kept in failed_, and the public reads check it
 * first, so callers may stop at any failing step. Open containers are tracked on open_, one byte
 * per level holding the bracket and a flag set once an element was seen, which decides whether a
 * comma is required. base_, pos_, line_ and line_start_ let fault() report line and column when
 * positions are shown.
 */
#include "core/json_reader.h"

#include <cstring>
#include <iterator>

#include "core/fault.h"
#include "core/text.h"

namespace kv {
namespace {

// scan_string and scan_number copy bytes out as they go, so nothing in the buffer is needed after
// fill() replaces its contents.
constexpr size_t kBufferSize = 64 * 1024;

// Bytes that end the plain run of a string: the closing quote, the escape
// introducer and the control characters.
constexpr auto kStringSpecial = [] {
  struct Table {
    bool b[256] = {};
  } t;
  for (int i = 0; i < 0x20; ++i) t.b[i] = true;
  t.b['"'] = true;
  t.b['\\'] = true;
  return t;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte, which scan_hex4 reports as an invalid escape.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 UTF-8 bytes by range. For example 0xE9 is below 0x800, so two
// bytes: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9. scan_escape rejects lone surrogates
// before calling this and passes at most 0x10FFFF.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A string as type-mismatch messages show it: quoted, with quotes,
// backslashes and control characters escaped.
std::string debug_quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

JsonReader::JsonReader(ByteSource& source, Positions positions)
    : source_(source), positions_(positions), buffer_(new char[kBufferSize]) {}

// base_ accumulates the bytes of all earlier buffers, so base_ + pos_ is the offset in the whole
// input, which line_start_ and fault() rely on. Returns false at the end or after any failure; a
// failing read becomes the stored failure.
bool JsonReader::fill() {
  if (failed_ || eof_) return false;
  base_ += end_;
  pos_ = end_ = 0;
  Result<size_t> n = source_.read(std::span<char>(buffer_.get(), kBufferSize));
  if (!n) return fail(n.error());
  // A source may never report more bytes than the span it was given.
  KV_CHECK(*n <= kBufferSize);
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ = *n;
  return true;
}

// Returns the first non-space byte without consuming it, or end_code() at the end of input or on
// failure. A newline advances line_ and moves line_start_ to the offset just past it.
int JsonReader::skip_space() {
  for (;;) {
    while (pos_ < end_) {
      unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = base_ + pos_;
      } else {
        // peeked_ records that pos_ sits on an unconsumed byte, so fault() counts that byte in the
        // column.
        peeked_ = true;
        return c;
      }
    }
    if (!fill()) return end_code();
  }
}

std::string JsonReader::fault(std::string_view message) const {
  std::string out(message);
  if (positions_ == Positions::kShown) {
    // Columns are 1-based: with "  x" on a line and pos_ on the peeked x, base_ + pos_ -
    // line_start_ is 2, plus 1 gives column 3. Without a peek the column is that of the last
    // consumed byte.
    uint64_t column = base_ + pos_ - line_start_ + (peeked_ ? 1 : 0);
    out += " at line ";
    out += std::to_string(line_);
    out += " column ";
    out += std::to_string(column);
  }
  return out;
}

bool JsonReader::fail(std::string_view message) {
  // Only the first failure is kept; later ones, often its consequences, are dropped. Always
  // returns false, so callers can return fail(...) directly.
  if (!failed_) failed_ = fault(message);
  return false;
}

bool JsonReader::fail_here(std::string_view message) {
  // Marks the current byte as the culprit, so the column points at it rather than at the byte
  // before.
  peeked_ = true;
  return fail(message);
}

bool JsonReader::fail_too_long(std::string_view what) {
  return fail(std::string(what) + " longer than " +
              std::to_string(max_token_bytes_) + " bytes");
}

bool JsonReader::fail_end(int c, std::string_view message) {
  // A failed source already holds its own message.
  return c == kFailed ? false : fail(message);
}

// Precondition: ok is false only after a failure was stored, since *failed_ is read unchecked.
Result<void> JsonReader::status(bool ok) {
  if (ok) return {};
  return Fail(*failed_);
}

// With out null the string is only scanned, as skip_value does. Each plain run up to the next
// special byte is copied in one append, and the loop refills the buffer whenever a run reaches the
// buffer's end.
bool JsonReader::scan_string(std::string* out) {
  consume();  // the opening quote
  for (;;) {
    if (pos_ >= end_ && !fill()) {
      return fail_end(end_code(), "EOF while parsing a string");
    }
    const char* start = buffer_.get() + pos_;
    const char* stop = buffer_.get() + end_;
    const char* p = start;
    while (p < stop && !kStringSpecial.b[static_cast<unsigned char>(*p)]) ++p;
    if (out) {
      // out->size() never exceeds max_token_bytes_ at this point, because every growth below is
      // checked, so the subtraction can't wrap around.
      if (static_cast<size_t>(p - start) > max_token_bytes_ - out->size())
        return fail_too_long("string");
      out->append(start, p);
    }
    pos_ += p - start;
    if (p == stop) continue;
    char c = *p;
    ++pos_;
    if (c == '"') {
      // Text from outside (a store, a file) may hold bytes that are not
      // UTF-8; they are U+FFFD from here on, so that every string read is
      // text. Only then is the length bound checked again.
      if (out) {
        make_valid_utf8(*out);
        if (out->size() > max_token_bytes_) return fail_too_long("string");
      }
      return true;
    }
    // Only a byte below 0x20 can reach here, as the table marks nothing else.
    if (c != '\\') {
      return fail(
          "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (!scan_escape(out)) return false;
    // An escape adds up to four bytes, so the bound is checked again after it.
    if (out && out->size() > max_token_bytes_) return fail_too_long("string");
  }
}

// Reads exactly four hex digits, most significant first: "00e9" gives 0xE9. The end of input or a
// failing source gives the end failure; any other non-hex byte is an invalid escape.
bool JsonReader::scan_hex4(uint32_t* code) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = next_byte();
    if (c < 0) return fail_end(c, "EOF while parsing a string");
    int h = hex_value(c);
    if (h < 0) return fail("invalid escape");
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *code = v;
  return true;
}

bool JsonReader::scan_escape(std::string* out) {
  int c = next_byte();
  if (c < 0) return fail_end(c, "EOF while parsing a string");
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = static_cast<char>(c);
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      uint32_t cp;
      if (!scan_hex4(&cp)) return false;
      // A low surrogate with no high one before it can't be encoded.
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail("invalid unicode code point");
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Only a following \uDC00-\uDFFF escape completes the pair.
        int b = peek_byte();
        // peek_byte doesn't consume; a high surrogate followed by anything but a backslash,
        // including the end of input, is refused as an invalid code point.
        if (b == kFailed) return false;
        if (b != '\\') return fail("invalid unicode code point");
        consume();
        b = next_byte();
        if (b < 0) return fail_end(b, "EOF while parsing a string");
        if (b != 'u') return fail("invalid unicode code point");
        uint32_t low;
        if (!scan_hex4(&low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          return fail("invalid unicode code point");
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
      return true;
    }
    default:
      return fail("invalid escape");
  }
  if (out) out->push_back(plain);
  return true;
}

// Consumes one number and, when out is given, collects its text; the byte after it stays
// unconsumed. A leading zero can't be followed by a digit ("01" fails), a dot and an exponent each
// need at least one digit ("1." and "1e" fail), and the text is bounded by max_token_bytes_.
bool JsonReader::scan_number(std::string* out) {
  // Cleared so that a failure column counts only consumed bytes until fail_here marks a byte
  // again.
  peeked_ = false;
  bool too_long = false;
  // take consumes the byte peek_byte has just shown; once the bound is reached it stops collecting
  // but still consumes, and each digit loop ends on too_long.
  auto take = [&](int c) {
    ++pos_;
    if (!out) return;
    if (out->size() >= max_token_bytes_) {
      too_long = true;
      return;
    }
    out->push_back(static_cast<char>(c));
  };
  int c = peek_byte();
  if (c == '-') {
    take(c);
    c = peek_byte();
  }
  if (c < 0) return fail_end(c, "EOF while parsing a value");
  if (c == '0') {
    take(c);
    c = peek_byte();
    if (is_digit(c)) return fail_here("invalid number");
  } else if (is_digit(c)) {
    do {
      take(c);
      c = peek_byte();
    } while (is_digit(c) && !too_long);
    if (too_long) return fail_too_long("number");
  } else {
    return fail_here("invalid number");
  }
  if (c == '.') {
    take(c);
    c = peek_byte();
    if (c < 0) return fail_end(c, "EOF while parsing a value");
    if (!is_digit(c)) return fail_here("invalid number");
    do {
      take(c);
      c = peek_byte();
    } while (is_digit(c) && !too_long);
    if (too_long) return fail_too_long("number");
  }
  if (c == 'e' || c == 'E') {
    take(c);
    c = peek_byte();
    if (c == '+' || c == '-') {
      take(c);
      c = peek_byte();
    }
    if (c < 0) return fail_end(c, "EOF while parsing a value");
    if (!is_digit(c)) return fail_here("invalid number");
    do {
      take(c);
      c = peek_byte();
    } while (is_digit(c) && !too_long);
    if (too_long) return fail_too_long("number");
  }
  // Reaching the end of input right after the number is fine; only a failing source makes this
  // false.
  return c != kFailed;
}

// Checks only the letters of word; whatever follows, as in "truex", is left to the next step to
// reject.
bool JsonReader::scan_literal(std::string_view word) {
  consume();  // the first letter, already matched
  for (size_t i = 1; i < word.size(); ++i) {
    int c = next_byte();
    if (c < 0) return fail_end(c, "EOF while parsing a value");
    if (c != static_cast<unsigned char>(word[i])) {
      return fail("expected ident");
    }
  }
  return true;
}

// describe_next consumes a mismatched scalar, so the position is taken after that value rather
// than at its start; a container is only named and its bracket stays unread.
bool JsonReader::type_error(std::string_view expected) {
  Result<std::string> found = describe_next();
  if (!found) return false;
  return fail("invalid type: " + *found + ", expected " +
              std::string(expected));
}

// Pushes the bracket with its flag clear, so the first member or element needs no comma. Always
// returns true.
bool JsonReader::scan_begin(char bracket) {
  consume();
  open_.push_back(static_cast<uint8_t>(bracket));
  return true;
}

// Returns 1 with the reader at the member's value (the key in out when given), 0 after consuming
// the closing brace and popping the level, or -1 after storing a failure. For {"a":1,} the comma
// is accepted and the brace after it fails as a trailing comma.
int JsonReader::scan_next_key(std::string* out) {
  // Precondition: the innermost open container is an object; the flag bit is masked off before
  // comparing.
  KV_CHECK(!open_.empty() && (open_.back() & ~kHasElement) == '{');
  int c = skip_space();
  if (c == '}') {
    consume();
    open_.pop_back();
    return 0;
  }
  if (c < 0) {
    fail_end(c, "EOF while parsing an object");
    return -1;
  }
  // The flag means a member came before, so a comma must separate; without it a leading comma
  // falls through to "key must be a string".
  if (open_.back() & kHasElement) {
    if (c != ',') {
      fail("expected `,` or `}`");
      return -1;
    }
    consume();
    c = skip_space();
    if (c == '}') {
      fail("trailing comma");
      return -1;
    }
    if (c < 0) {
      fail_end(c, "EOF while parsing a value");
      return -1;
    }
  }
  if (c != '"') {
    fail("key must be a string");
    return -1;
  }
  // From here on the next call requires a comma before another member.
  open_.back() |= kHasElement;
  if (!scan_string(out)) return -1;
  c = skip_space();
  if (c == ':') {
    consume();
    return 1;
  }
  if (c < 0) {
    fail_end(c, "EOF while parsing an object");
    return -1;
  }
  fail("expected `:`");
  return -1;
}

// Same protocol as scan_next_key, but a 1 leaves the element itself unread for the caller to
// consume.
int JsonReader::scan_next_element() {
  KV_CHECK(!open_.empty() && (open_.back() & ~kHasElement) == '[');
  int c = skip_space();
  if (c == ']') {
    consume();
    open_.pop_back();
    return 0;
  }
  if (c < 0) {
    fail_end(c, "EOF while parsing a list");
    return -1;
  }
  if (open_.back() & kHasElement) {
    if (c != ',') {
      fail("expected `,` or `]`");
      return -1;
    }
    consume();
    c = skip_space();
    if (c == ']') {
      fail("trailing comma");
      return -1;
    }
    if (c < 0) {
      fail_end(c, "EOF while parsing a value");
      return -1;
    }
  }
  open_.back() |= kHasElement;
  return 1;
}

// Classifies the next value by its first byte only, without consuming it, so "tru" still reads as
// a boolean and fails later in scan_literal. Every failing path below has stored a message, so
// *failed_ is set at the end.
Result<JsonKind> JsonReader::peek() {
  if (failed_) return Fail(*failed_);
  int c = skip_space();
  switch (c) {
    case '{':
      return JsonKind::kObject;
    case '[':
      return JsonKind::kArray;
    case '"':
      return JsonKind::kString;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case 'n':
      return JsonKind::kNull;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return JsonKind::kNumber;
    case kEnd:
      fail("EOF while parsing a value");
      break;
    case kFailed:
      break;
    default:
      fail("expected value");
  }
  return Fail(*failed_);
}

Result<void> JsonReader::read_null() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  if (kind != JsonKind::kNull) return status(type_error("null"));
  return status(scan_literal("null"));
}

Result<bool> JsonReader::read_bool() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  if (kind != JsonKind::kBool) {
    type_error("a boolean");
    return Fail(*failed_);
  }
  // peek left pos_ on the first letter, inside the buffer, so that byte tells true from false.
  bool b = buffer_[pos_] == 't';
  if (!scan_literal(b ? "true" : "false")) return Fail(*failed_);
  return b;
}

// Returns the number exactly as written, for example "-1.5e3"; decode_unsigned parses such text
// into an integer.
Result<std::string> JsonReader::read_number_text() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  if (kind != JsonKind::kNumber) {
    type_error("a number");
    return Fail(*failed_);
  }
  std::string text;
  if (!scan_number(&text)) return Fail(*failed_);
  return text;
}

Result<std::string> JsonReader::read_string() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  if (kind != JsonKind::kString) {
    type_error("a string");
    return Fail(*failed_);
  }
  std::string text;
  if (!scan_string(&text)) return Fail(*failed_);
  return text;
}

Result<void> JsonReader::begin_object() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  if (kind != JsonKind::kObject) return status(type_error("a map"));
  return status(scan_begin('{'));
}

// Returns nullopt once the closing brace is consumed; after a key the caller must read or skip its
// value before asking again, or the next call fails with "expected `,` or `}`".
Result<std::optional<std::string>> JsonReader::next_key() {
  if (failed_) return Fail(*failed_);
  std::string key;
  int r = scan_next_key(&key);
  if (r < 0 || failed_) return Fail(*failed_);
  if (r == 0) return std::nullopt;
  return std::optional<std::string>(std::move(key));
}

Result<void> JsonReader::begin_array() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  if (kind != JsonKind::kArray) return status(type_error("a sequence"));
  return status(scan_begin('['));
}

// true means an element follows and must be read or skipped before the next call; false means the
// closing bracket was consumed.
Result<bool> JsonReader::next_element() {
  if (failed_) return Fail(*failed_);
  int r = scan_next_element();
  if (r < 0 || failed_) return Fail(*failed_);
  return r == 1;
}

// Skips one value of any depth without building it. base marks the levels already open, so only
// containers opened here are closed and the caller's container stays open. For [1,{"a":2}]: the
// bracket opens, 1 is read, the brace opens, key a and 2 are read, then the brace and the bracket
// each return 0 and pop until open_ is back at base.
Result<void> JsonReader::skip_value() {
  if (failed_) return Fail(*failed_);
  const size_t base = open_.size();
  for (;;) {
    // At the start of a value.
    int c = skip_space();
    bool ok = true;
    switch (c) {
      case '{':
      case '[':
        ok = scan_begin(static_cast<char>(c));
        break;
      case '"':
        ok = scan_string(nullptr);
        break;
      case 't':
        ok = scan_literal("true");
        break;
      case 'f':
        ok = scan_literal("false");
        break;
      case 'n':
        ok = scan_literal("null");
        break;
      default:
        if (c == '-' || is_digit(c)) {
          ok = scan_number(nullptr);
        } else if (c < 0) {
          ok = fail_end(c, "EOF while parsing a value");
        } else {
          ok = fail("expected value");
        }
    }
    if (!ok) return Fail(*failed_);
    // Close finished containers until another value follows.
    for (;;) {
      // r == 1 means another member or element follows inside a container opened here, so the
      // outer loop reads it.
      if (open_.size() == base) return {};
      int r = (open_.back() & ~kHasElement) == '{' ? scan_next_key(nullptr)
                                                   : scan_next_element();
      if (r < 0 || failed_) return Fail(*failed_);
      if (r == 1) break;
    }
  }
}

// Builds the tree iteratively, without recursion; max_depth bounds the nesting, and 0 or less
// refuses any container. With max_depth 1, [1] is read but [[1]] fails at the second bracket.
Result<JsonValue> JsonReader::read_value(int max_depth) {
  if (failed_) return Fail(*failed_);
  const size_t limit = max_depth < 0 ? 0 : static_cast<size_t>(max_depth);
  // The elements of all open containers lie in two shared stacks, so each
  // container is allocated once, at its final size, when it closes.
  // An object's member is pushed with its key before its value is read.
  struct Frame {
    bool object;
    size_t start;  // first element in items or members
  };
  std::vector<Frame> frames;
  std::vector<JsonValue> items;
  std::vector<JsonValue::Member> members;
  std::string key;
  for (;;) {
    // At the start of a value.
    int c = skip_space();
    JsonValue v;
    bool ok = true;
    bool opened = false;
    switch (c) {
      case '{':
      case '[':
        if (frames.size() >= limit) {
          ok = fail("recursion limit exceeded");
          break;
        }
        scan_begin(static_cast<char>(c));
        // start records where this container's elements begin in the shared stack, so on close
        // exactly those elements are moved out.
        frames.push_back({c == '{', c == '{' ? members.size() : items.size()});
        opened = true;
        break;
      case '"': {
        std::string text;
        ok = scan_string(&text);
        v = JsonValue::string(std::move(text));
        break;
      }
      case 't':
        ok = scan_literal("true");
        v = JsonValue::boolean(true);
        break;
      case 'f':
        ok = scan_literal("false");
        v = JsonValue::boolean(false);
        break;
      case 'n':
        ok = scan_literal("null");
        break;
      default:
        if (c == '-' || is_digit(c)) {
          std::string text;
          ok = scan_number(&text);
          v = JsonValue::number(std::move(text));
        } else if (c < 0) {
          ok = fail_end(c, "EOF while parsing a value");
        } else {
          ok = fail("expected value");
        }
    }
    if (!ok) return Fail(*failed_);
    // Place finished values in their containers until another value
    // follows or the outermost one is complete.
    for (;;) {
      // A container just opened has no value to place yet; control goes straight to its first key
      // or element.
      if (!opened) {
        if (frames.empty()) return v;
        if (frames.back().object) {
          // The member was pushed with its key when the key was read; only its value slot is
          // filled now.
          members.back().second = std::move(v);
        } else {
          items.push_back(std::move(v));
        }
      }
      opened = false;
      Frame top = frames.back();
      int r;
      if (top.object) {
        // scan_string appends to key, and key may have been moved from, so it is emptied first.
        key.clear();
        r = scan_next_key(&key);
        if (r == 1) members.emplace_back(std::move(key), JsonValue());
      } else {
        r = scan_next_element();
      }
      if (r < 0 || failed_) return Fail(*failed_);
      if (r == 1) break;
      // The container ended: it becomes the finished value.
      if (top.object) {
        auto first = members.begin() + static_cast<ptrdiff_t>(top.start);
        v = JsonValue::object(std::vector<JsonValue::Member>(
            std::make_move_iterator(first),
            std::make_move_iterator(members.end())));
        members.erase(first, members.end());
      } else {
        auto first = items.begin() + static_cast<ptrdiff_t>(top.start);
        v = JsonValue::array(
            std::vector<JsonValue>(std::make_move_iterator(first),
                                   std::make_move_iterator(items.end())));
        items.erase(first, items.end());
      }
      frames.pop_back();
    }
  }
}

// Only whitespace may follow the value: the end of input succeeds, anything else is "trailing
// characters" unless the source itself failed.
Result<void> JsonReader::finish() {
  if (failed_) return Fail(*failed_);
  int c = skip_space();
  if (c == kEnd) return {};
  if (c != kFailed) fail("trailing characters");
  return Fail(*failed_);
}

// Names the next value for type-mismatch messages, consuming it when it is a scalar: integer `12`,
// floating point `1.5`, string "a\"b", boolean `true`. Containers are only named, sequence or map,
// and stay unread.
Result<std::string> JsonReader::describe_next() {
  KV_ASSIGN_OR_RETURN(JsonKind kind, peek());
  switch (kind) {
    case JsonKind::kNull:
      if (!scan_literal("null")) break;
      return std::string("null");
    case JsonKind::kBool: {
      bool b = buffer_[pos_] == 't';
      if (!scan_literal(b ? "true" : "false")) break;
      return std::string(b ? "boolean `true`" : "boolean `false`");
    }
    case JsonKind::kNumber: {
      std::string text;
      if (!scan_number(&text)) break;
      bool integer = text.find_first_of(".eE") == std::string::npos;
      return (integer ? "integer `" : "floating point `") + text + "`";
    }
    case JsonKind::kString: {
      std::string text;
      if (!scan_string(&text)) break;
      return "string " + debug_quote(text);
    }
    case JsonKind::kArray:
      return std::string("sequence");
    case JsonKind::kObject:
      return std::string("map");
  }
  // Reached only when scanning a scalar failed, so a failure is stored.
  return Fail(*failed_);
}

// The whole text must be one value: read_value then finish, so "1 2" fails with trailing
// characters.
Result<JsonValue> parse_json(std::string_view text, int max_depth) {
  StringSource source(text);
  JsonReader reader(source);
  KV_ASSIGN_OR_RETURN(JsonValue value, reader.read_value(max_depth));
  KV_TRY(reader.finish());
  return value;
}

}  // namespace kv

/*
 * Builds a JSON document into one string, indented as members arrive. BeforeValue places every
 * comma and newline: each Key, Value and Open calls it, guided by open_ (one flag per open
 * container) and afterKey_ (set by Key so the value follows on the same line). JsonString escapes
 * text and swaps each byte that does not start a valid UTF-8 sequence for U+FFFD, so the output
 * always parses.
 */
#include "cli/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace qnzb::cli {

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t min;
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, min = 0x10000;
  else
    return 0;
  if (i + length > text.size())
    return 0;
  // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for a two-byte lead, 0x0F for three,
  // 0x07 for four.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    return 0;
  return length;
}

} // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      // Only the one bad byte is replaced; the scan resumes at the next, so a valid sequence right
      // after it survives.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  out += '"';
  return out;
}

void TJsonWriter::NewLine() {
  text_ += '\n';
  text_.append(open_.size() * 2, ' ');
}

void TJsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty())
    return;
  // A comma goes only before the second and later members; the first just sets the flag.
  if (open_.back())
    text_ += ',';
  open_.back() = true;
  NewLine();
}

void TJsonWriter::Open(char bracket) {
  BeforeValue();
  text_ += bracket;
  open_.push_back(false);
}

void TJsonWriter::Close(char bracket) {
  // An empty container closes on the same line, {} or []; one with members closes on its own line
  // at the outer indent.
  const bool members = open_.back();
  open_.pop_back();
  if (members)
    NewLine();
  text_ += bracket;
  if (open_.empty())
    text_ += '\n';
}

TJsonWriter& TJsonWriter::BeginObject() {
  Open('{');
  return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
  Close('}');
  return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
  Open('[');
  return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
  Close(']');
  return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view key) {
  BeforeValue();
  Raw(JsonString(key));
  Raw(": ");
  afterKey_ = true;
  return *this;
}

TJsonWriter& TJsonWriter::Value(std::string_view text) {
  BeforeValue();
  Raw(JsonString(text));
  return *this;
}

TJsonWriter& TJsonWriter::Value(bool value) {
  BeforeValue();
  Raw(value ? "true" : "false");
  return *this;
}

TJsonWriter& TJsonWriter::Value(int64_t value) {
  BeforeValue();
  Raw(std::to_string(value));
  return *this;
}

TJsonWriter& TJsonWriter::Value(uint64_t value) {
  BeforeValue();
  Raw(std::to_string(value));
  return *this;
}

TJsonWriter& TJsonWriter::Value(double value) {
  // Checked before BeforeValue because Null calls it itself; calling it twice would add a second
  // comma.
  if (!std::isfinite(value))
    return Null();
  BeforeValue();
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  // Trailing zeros say nothing: 1.500 is 1.5, 2.000 is 2.
  std::string number(text);
  if (number.find('.') != std::string::npos) {
    // 2.500 becomes 2.5 and 100.000 becomes 100: trailing zeros go, then a bare point, never the
    // zeros of the integer part.
    while (number.back() == '0')
      number.pop_back();
    if (number.back() == '.')
      number.pop_back();
  }
  Raw(number);
  return *this;
}

TJsonWriter& TJsonWriter::Null() {
  BeforeValue();
  Raw("null");
  return *this;
}

std::string TJsonWriter::Text() const { return text_; }

} // namespace qnzb::cli

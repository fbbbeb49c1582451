#pragma once
// The --json answers: one JSON document per command on standard output,
// written as it is built. Keys come in the order written; text that is not
// valid UTF-8 (a name read off a disc) has each bad byte replaced by U+FFFD,
// so every document parses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qnzb::cli {

class TJsonWriter {
public:
  TJsonWriter& BeginObject();
  TJsonWriter& EndObject();
  TJsonWriter& BeginArray();
  TJsonWriter& EndArray();
  // The key of the next value inside an object.
  TJsonWriter& Key(std::string_view key);

  TJsonWriter& Value(std::string_view text);
  TJsonWriter& Value(const char* text) { return Value(std::string_view(text)); }
  TJsonWriter& Value(const std::string& text) { return Value(std::string_view(text)); }
  TJsonWriter& Value(bool value);
  TJsonWriter& Value(int64_t value);
  TJsonWriter& Value(uint64_t value);
  TJsonWriter& Value(int value) { return Value(static_cast<int64_t>(value)); }
  TJsonWriter& Value(unsigned value) { return Value(static_cast<uint64_t>(value)); }
  // Written with up to three decimals; NaN and infinities as null.
  TJsonWriter& Value(double value);
  TJsonWriter& Null();

  template <typename T>
  TJsonWriter& Field(std::string_view key, const T& value) {
    Key(key);
    return Value(value);
  }

  // The document so far, indented by two spaces a level, with a final newline
  // once every object and array is closed.
  [[nodiscard]] std::string Text() const;

private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void Raw(std::string_view text) { text_.append(text); }
  void NewLine();

  std::string text_;
  // Per open object or array: whether it has a member yet.
  std::vector<bool> open_;
  bool afterKey_ = false;
};

// `text` as a JSON string, quotes included.
[[nodiscard]] std::string JsonString(std::string_view text);

} // namespace qnzb::cli

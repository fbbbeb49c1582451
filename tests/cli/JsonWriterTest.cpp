// The JSON answers' writer: nesting and commas, escapes, and text that is
// not UTF-8 still giving a document that parses.

#include <gtest/gtest.h>

#include "cli/JsonWriter.h"

namespace qnzb::cli {
namespace {

TEST(JsonWriter, NestsAndSeparates) {
  TJsonWriter json;
  json.BeginObject().Field("n", 1).Key("list").BeginArray().Value(int64_t{-2}).Value(true).Null();
  json.BeginObject().EndObject().EndArray().Field("x", 1.5).Field("empty", std::string()).EndObject();
  EXPECT_EQ(json.Text(), "{\n  \"n\": 1,\n  \"list\": [\n    -2,\n    true,\n    null,\n    {}\n  ],\n"
                         "  \"x\": 1.5,\n  \"empty\": \"\"\n}\n");
}

TEST(JsonWriter, StringsAndNumbers) {
  const struct {
    std::string in, out;
  } strings[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\tc\x01", "\"a\\nb\\tc\\u0001\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},          // kept as UTF-8
      {"bad\xFF" "x", "\"bad\xEF\xBF\xBDx\""},                  // a stray byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},              // an overlong slash
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},      // a sequence cut short
  };
  for (const auto& c : strings)
    EXPECT_EQ(JsonString(c.in), c.out) << c.in;
  const struct {
    double in;
    const char* out;
  } numbers[] = {{2.0, "2"}, {0.125, "0.125"}, {1.0 / 3, "0.333"}, {-0.5, "-0.5"}, {1e300 * 1e300, "null"}};
  for (const auto& c : numbers) {
    TJsonWriter json;
    json.BeginArray().Value(c.in).EndArray();
    EXPECT_EQ(json.Text(), std::string("[\n  ") + c.out + "\n]\n") << c.in;
  }
}

} // namespace
} // namespace qnzb::cli

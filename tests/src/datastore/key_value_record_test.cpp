#include "datastore/key_value_record.h"

#include <gtest/gtest.h>

#include "datastore/byte_reader.h"
#include "support/rar_fixtures.h"
#include "support/record_fixtures.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries EntriesOf(const KeyValueRecord& record) {
  std::vector<std::string> keys = {"stale"};
  record.Keys(keys);
  Entries entries;
  for (const auto& key : keys) entries.emplace_back(key, record.Get(key));
  return entries;
}

TEST(KeyValueRecord, ParsesMalformedAndUnusualText) {
  const struct {
    std::string text;
    Entries expected;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"0  0 \r\n", {{"", ""}}},
      {"4 Type 7 Texture\r\n1 b 4 0100\r\n", {{"Type", "Texture"}, {"b", "0100"}}},
      {"1 a 1 x 1 b 1 y", {{"a", "x"}, {"b", "y"}}},
      {"1 a 1 x\r\n1 a 1 z\r\n", {{"a", "z"}}},
      // The last entry declares 10 value bytes with 9 left: dropped.
      {"1 a 1 x\r\n1 b 10 123456789", {{"a", "x"}}},
      // Key running past the end.
      {"1 a 1 x\r\n9 abc", {{"a", "x"}}},
      // Separators may be any run of blanks; a length token is read as a whole token.
      {"1\t\ta\n\n3\r\nxyz 2abc k 1 v", {{"a", "xyz"}, {"k ", "v"}}},
      // No number where a length belongs reads as 0.
      {"x a", {{"", ""}}},
      // A negative length stops the parse.
      {"1 a 1 x -1 b 1 y", {{"a", "x"}}},
      // A huge length stops it too.
      {"1 a 99999999999999999999 x", {}},
      // A zero byte ends a value.
      {std::string("1 k 3 a\0b", 9), {{"k", "a"}}},
      // A value may hold a whole record.
      {"1 r 9 1 a 1 x\r\n\r\n", {{"r", "1 a 1 x\r\n"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntriesOf(KeyValueRecord(c.text)), c.expected) << c.text;
  }
  // Byte vectors read the same way as strings.
  EXPECT_EQ(EntriesOf(KeyValueRecord(testsupport::Bytes("1 a 1 x"))), (Entries{{"a", "x"}}));
}

TEST(KeyValueRecord, ParseTellsWhereTheFirstDefectIs) {
  const struct {
    std::string text;
    size_t defect;  // npos: the whole text reads
  } cases[] = {
      {"", std::string::npos},
      {"4 Type 7 Texture\r\n1 b 4 0100\r\n  ", std::string::npos},
      {"1 a 1 x\r\n1 b 10 123456789", 13},  // the value length that runs past the end
      {"1 a 1 x\r\n9 abc", 9},              // the key length that runs past the end
      {"1 a 1 x -1 b 1 y", 8},
      {"x a", 0},                              // no digits where a length belongs
      {"1 a 1 x 1 b", 11},                     // a key without its value
  };
  for (const auto& c : cases) {
    KeyValueRecord record;
    const size_t at = record.Parse(c.text.data(), c.text.size());
    EXPECT_EQ(at, c.defect == std::string::npos ? c.text.size() : c.defect) << c.text;
  }
}

TEST(KeyValueRecord, SerializesInByteOrderAndRoundTripsNested) {
  KeyValueRecord record;
  record.Set("b", "1");
  record.Set("B", "2");
  record.Set("a", "3");
  record.Set("\xC3\xA9", "4");  // bytes above 0x7F sort after ASCII
  EXPECT_EQ(record.Serialize(), "1 B 1 2\r\n1 a 1 3\r\n1 b 1 1\r\n2 \xC3\xA9 1 4\r\n");

  KeyValueRecord inner;
  inner.Set("Type", "Texture");
  inner.Set("name", "wall 1.png");
  KeyValueRecord outer;
  outer.Set("Type", "TextureList");
  outer.Set("0", inner.Serialize());
  const KeyValueRecord back(outer.Serialize());
  EXPECT_EQ(EntriesOf(back), EntriesOf(outer));
  EXPECT_EQ(EntriesOf(KeyValueRecord(back.GetAt(0))), EntriesOf(inner));
  EXPECT_EQ(back.GetAt(1), "");
  // The fixture writer and Serialize agree on the text form.
  EXPECT_EQ(outer.Serialize(),
            testsupport::ListRecordText("TextureList", {testsupport::RecordText(
                                                           {{"Type", "Texture"}, {"name", "wall 1.png"}})}));
  EXPECT_FALSE(back.Has("1"));
  EXPECT_TRUE(back.Has("Type"));
}

// The text form cannot carry a key or value that starts with whitespace (reading skips it as
// part of the separator), so Set keeps them as they read back and a record survives Serialize
// then Parse unchanged; a value of blanks alone once swallowed the start of the next entry.
TEST(KeyValueRecord, LeadingWhitespaceIsDroppedSoTextRoundTrips) {
  KeyValueRecord record;
  record.Set("a", " x");
  record.Set("b", " \t\r\n");
  record.Set(" c", "\n y z ");
  record.Set("d", "kept");
  EXPECT_EQ(EntriesOf(record), (Entries{
                                   {"a", "x"}, {"b", ""}, {"c", "y z "}, {"d", "kept"}}));
  EXPECT_EQ(EntriesOf(KeyValueRecord(record.Serialize())), EntriesOf(record));
}

TEST(KeyValueRecord, BytesAsHexText) {
  KeyValueRecord record;
  const int32_t one = 1;
  const float fone = 1.0f;
  const uint16_t word = 0x1234;
  record.SetBytes("i", &one, 4);
  record.SetBytes("f", &fone, 4);
  record.SetBytes("w", &word, 2);
  EXPECT_EQ(record.Get("i"), "01000000");
  EXPECT_EQ(record.Get("f"), "0000803F");
  EXPECT_EQ(record.Get("w"), "3412");
  EXPECT_EQ(record.Get("f"), testsupport::HexBytes(1.0f));

  const struct {
    const char* value;
    size_t width;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"0100000", 4, {0, 0, 0, 0}},         // 7 characters for 4 bytes: all zero
      {"01000000", 4, {1, 0, 0, 0}},
      {"0a000000", 4, {10, 0, 0, 0}},
      {"FFfe", 2, {0xFF, 0xFE}},
      {"3412", 2, {0x34, 0x12}},
      {"G102", 2, {0, 2}},                  // a pair not starting with a digit reads 0
      {"01", 4, {0, 0, 0, 0}},
      {"0000803F", 4, {0, 0, 0x80, 0x3F}},
      {"AB", 1, {0xAB}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    record.Set("v", c.value);
    std::vector<uint8_t> out(c.width, 0xEE);
    record.GetBytes("v", out.data(), c.width);
    EXPECT_EQ(out, c.expected) << c.value;
  }
  uint32_t missing = 0xFFFFFFFF;
  record.GetBytes("missing", &missing, 4);
  EXPECT_EQ(missing, 0u);
  EXPECT_FALSE(record.Has("missing"));
}

TEST(ByteReader, ReadsWithinBoundsOnly) {
  ByteReader reader({1, 2, 3, 4, 5, 6});
  uint8_t four[4] = {}, two[2] = {};
  reader.ReadBytes(four, 4);
  reader.ReadBytes(two, 2);
  EXPECT_EQ(two[1], 6);
  EXPECT_EQ(reader.position(), 6u);

  ByteReader short_reader({1, 2, 3, 4, 5, 6});
  short_reader.ReadBytes(four, 4);
  uint8_t untouched[4] = {9, 9, 9, 9};
  EXPECT_EQ(testsupport::ThrownMessage([&] { short_reader.ReadBytes(untouched, 4); }), "Damaged data");
  EXPECT_EQ(short_reader.position(), 4u);
  EXPECT_EQ(untouched[0], 9);
}

}  // namespace

/*
 * Tests a scalar key controller from outside: keys go in through SetKeys, record text or a byte
 * stream, and are checked through Evaluate, Times and Keys. Short curves are compared with
 * hand-worked numbers, and a long mixed one with Reference, a separate evaluation in double
 * precision. The loading tests start from a controller holding a value that the input does not
 * contain, so leftover state can be told from loaded state. Refused text ends in a single key of
 * value 0, while a refused binary read throws and leaves the earlier value standing.
 */
#include "animation/controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datastore/byte_reader.h"
#include "support/controller_bytes.h"
#include "support/record_fixtures.h"
#include "thrown.h"

namespace animation {
namespace {

using testsupport::ControllerBytes;

Controller1D Make(std::vector<int32_t> times, std::vector<ScalarKey> keys) {
  Controller1D c;
  c.SetKeys(std::move(times), std::move(keys));
  return c;
}

// Field by field, floats compared bit for bit.
bool SameKey(const ScalarKey& a, const ScalarKey& b) {
  // Comparing bytes tells -0.0 from 0.0, which == would call equal. The text round trip depends on
  // this: the value1 of its key 0 is -2.5f * 0, which is -0.0.
  return a.type == b.type && std::memcmp(&a.value, &b.value, 4) == 0 && std::memcmp(&a.value1, &b.value1, 4) == 0 &&
         std::memcmp(&a.value2, &b.value2, 4) == 0;
}

// One evaluation: the keys, the time asked for and the value due within 1e-5, with a name to label
// a failure.
struct CurveCase {
  const char* name;
  std::vector<int32_t> times;
  std::vector<ScalarKey> keys;
  int time;
  float expected;
};

TEST(Controller1D, CurveCases) {
  const std::vector<ScalarKey> linear = {{Linear, 0, 0, 0}, {Linear, 10, 0, 0}};
  // Key at 100 is a Step holding 7 until 200; the segment before it ramps 0 -> 7.
  const std::vector<ScalarKey> stepped = {{Linear, 0, 0, 0}, {Step, 7, 0, 0}, {Linear, 9, 0, 0}};
  // The control values 0, 1, 2, 3 are evenly spaced, so the cubic reduces to 3x: 1.5 at x = 0.5
  // and 0.75 at x = 0.25. Swapping the two inner values would still give 1.5 in the middle, so the
  // case at 0.25 is the one that catches it.
  const std::vector<ScalarKey> bezierLine = {{Bezier, 0, 1, 2}, {Step, 3, 0, 0}};
  // With both tangents 0 the curve is 3x^2 - 2x^3, which at x = 0.25 is 0.1875 - 0.03125 =
  // 0.15625. The closing key is a Step to show that a segment takes its curve from the key that
  // opens it.
  const std::vector<ScalarKey> hermite = {{Hermite, 0, 0, 0}, {Step, 1, 0, 0}};
  // Unknown curve codes behave as Hermite.
  const std::vector<ScalarKey> code9 = {{9, 0, 0, 0}, {Step, 1, 0, 0}};
  // Hermite with tangents: p(x) = (2x^3 - 3x^2 + 1)p0 + (x^3 - 2x^2 + x)m0 + (x^3 - x^2)m1 + (-2x^3 + 3x^2)p1.
  const std::vector<ScalarKey> tangents = {{Hermite, 1, 2, -4}, {Step, 3, 0, 0}};
  const float x = 0.25f;
  // At x = 0.25 the four terms are 0.84375 + 0.28125 + 0.1875 + 0.46875 = 1.78125. Neither tangent
  // term is 0, so losing one of them shows.
  const float tangentExpected = (2 * x * x * x - 3 * x * x + 1) * 1 + (x * x * x - 2 * x * x + x) * 2 +
                                (x * x * x - x * x) * -4 + (-2 * x * x * x + 3 * x * x) * 3;
  // Times outside the keys hold the nearest end value. In the widest span the distance between the
  // keys is 2^32 - 1, too large for a 32-bit int, and time 0 lies halfway, hence 5.
  const std::vector<CurveCase> cases = {
      {"single key, before", {50}, {{Bezier, 4, 9, 9}}, -100, 4},
      {"single key, after", {50}, {{Bezier, 4, 9, 9}}, 100000, 4},
      {"linear before first", {0, 1000}, linear, -5, 0},
      {"linear at first", {0, 1000}, linear, 0, 0},
      {"linear middle", {0, 1000}, linear, 500, 5},
      {"linear at last", {0, 1000}, linear, 1000, 10},
      {"linear after last", {0, 1000}, linear, 5000, 10},
      {"ramp into step key", {0, 100, 200}, stepped, 50, 3.5f},
      {"step from its own time", {0, 100, 200}, stepped, 100, 7},
      {"step holds", {0, 100, 200}, stepped, 199, 7},
      {"bezier straight line x=0.5", {0, 1000}, bezierLine, 500, 1.5f},
      {"bezier straight line x=0.25", {0, 1000}, bezierLine, 250, 0.75f},
      {"hermite x=0.5", {0, 1000}, hermite, 500, 0.5f},
      {"hermite x=0.25", {0, 1000}, hermite, 250, 0.15625f},
      {"code above 3 is hermite", {0, 1000}, code9, 250, 0.15625f},
      {"hermite with tangents", {0, 1000}, tangents, 250, tangentExpected},
      {"negative key times", {-2000, -1000}, linear, -1500, 5},
      {"widest key span", {INT32_MIN, INT32_MAX}, linear, 0, 5},
  };
  for (const CurveCase& c : cases) {
    Controller1D controller = Make(c.times, c.keys);
    EXPECT_NEAR(controller.Evaluate(c.time), c.expected, 1e-5) << c.name;
    // One key makes a controller constant whatever its curve code, so the control values 9 of the
    // single Bezier key must not show in the result.
    EXPECT_EQ(controller.IsConstant(), c.keys.size() < 2) << c.name;
  }
}

// Reference value of a cubic segment computed straight from its definition.
float Reference(const std::vector<int32_t>& times, const std::vector<ScalarKey>& keys, int t) {
  // These two exits also keep the search below in range: past them t is less than the last time,
  // so the loop stops before i + 1 leaves the array.
  if (t <= times.front()) return keys.front().value;
  if (t >= times.back()) return keys.back().value;
  size_t i = 0;
  while (times[i + 1] <= t) ++i;
  // The loop moves on when t equals the next key's time, so x runs from 0 up to but not including
  // 1. The subtractions are done in int, so the times given here must lie close enough not to
  // overflow.
  const double x = double(t - times[i]) / double(times[i + 1] - times[i]);
  const double p0 = keys[i].value, s1 = keys[i].value1, s2 = keys[i].value2, p1 = keys[i + 1].value;
  switch (keys[i].type) {
    case Step:
      return p0;
    case Linear:
      return (1 - x) * p0 + x * p1;
    case Bezier:
      return std::pow(1 - x, 3) * p0 + 3 * x * std::pow(1 - x, 2) * s1 + 3 * x * x * (1 - x) * s2 +
             x * x * x * p1;
    // Like the controller, the reference treats each code it does not list as Hermite, with value1
    // and value2 as the tangents.
    default:
      return (2 * x * x * x - 3 * x * x + 1) * p0 + (x * x * x - 2 * x * x + x) * s1 + (x * x * x - x * x) * s2 +
             (-2 * x * x * x + 3 * x * x) * p1;
  }
}

TEST(Controller1D, SearchWalksBothWaysOverMixedSegments) {
  std::vector<int32_t> times;
  std::vector<ScalarKey> keys;
  for (int i = 0; i < 40; ++i) {
    // The added 0, 17 or 34 ms makes the gaps uneven (times 0, 117, 234, 300, 417), so a search
    // that assumed even spacing would pick wrong segments. The order stays strictly increasing, as
    // Reference needs.
    times.push_back(i * 100 + (i % 3) * 17);
    keys.push_back({static_cast<uint8_t>(i % 4), std::sin(i * 0.7f) * 5, float(i % 5), -float(i % 7)});
  }
  Controller1D controller = Make(times, keys);
  // Increasing, decreasing and jumping times: each must land on its own segment.
  std::vector<int> order;
  for (int t = -50; t < 4100; t += 13) order.push_back(t);
  for (int t = 4100; t > -50; t -= 29) order.push_back(t);
  // 7919 % 4100 is 3819, so the times run 0, 3819, 3538, 3257 and so on: back by 281 ms, which
  // skips whole segments, with a long leap forward at each wrap.
  for (int k = 0; k < 200; ++k) order.push_back((k * 7919) % 4100);
  for (int t : order) ASSERT_NEAR(controller.Evaluate(t), Reference(times, keys, t), 1e-3) << "time " << t;
}

// Times out of order are not checked; evaluation must still stay between two keys' values.
TEST(Controller1D, UnorderedTimesStayBounded) {
  const std::vector<int32_t> times = {0, 500, 200, 200, 900, 100, 1000};
  std::vector<ScalarKey> keys;
  // Each value is the key's index, so a linear mix of two keys lies between 0 and 6. A result
  // outside that range means x left 0 to 1 or a key outside the array was read.
  for (size_t i = 0; i < times.size(); ++i) keys.push_back({Linear, float(i), 0, 0});
  Controller1D controller = Make(times, keys);
  for (int pass = 0; pass < 2; ++pass)
    for (int t = -10; t <= 1010; t += 3) {
      // The second pass asks for the same range backwards, from 1010 down to -10, because a search
      // that starts from the last segment found can behave differently in each direction.
      const float v = controller.Evaluate(pass ? 1000 - t : t);
      ASSERT_GE(v, 0);
      ASSERT_LE(v, float(times.size() - 1));
    }
}

TEST(Controller1D, ResetAndClone) {
  Controller1D controller = Make({0, 1000}, {{Hermite, 0, 0, 0}, {Step, 1, 0, 0}});
  auto clone = controller.Clone();
  float v = 0;
  clone->Evaluate(250, v);
  EXPECT_NEAR(v, 0.15625f, 1e-6);
  EXPECT_FALSE(clone->IsConstant());

  // Reset replaces the keys with one Step key at time 0, which is what makes the controller
  // constant afterwards.
  controller.Reset(2.5f);
  EXPECT_TRUE(controller.IsConstant());
  EXPECT_EQ(controller.Evaluate(500), 2.5f);
  ASSERT_EQ(controller.Keys().size(), 1u);
  EXPECT_EQ(controller.Times()[0], 0);
  EXPECT_EQ(controller.Keys()[0].type, Step);
  // The clone is independent of the original.
  clone->Evaluate(500, v);
  EXPECT_NEAR(v, 0.5f, 1e-6);
}

TEST(Controller1D, TextRoundTrip) {
  const std::vector<int32_t> times = {-20, 0, 333, 1000, 1001, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  std::vector<ScalarKey> keys;
  // The codes run from 0 to 4, so an unknown one must survive unchanged too. Values such as 1/3
  // have no exact short decimal form, so rounding on the way through text would show.
  for (size_t i = 0; i < times.size(); ++i)
    keys.push_back({static_cast<uint8_t>(i % 5), 1.0f / (i + 1), -2.5f * i, 1e-7f * i});
  Controller1D original = Make(times, keys);

  Controller1D read(99);
  read.Unpack(original.Pack());
  ASSERT_EQ(read.Times(), times);  // twelve keys: "10" and "11" sort before "2" and still load in order
  ASSERT_EQ(read.Keys().size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(SameKey(read.Keys()[i], keys[i])) << i;
  for (int t = -100; t < 9000; t += 77) EXPECT_EQ(read.Evaluate(t), original.Evaluate(t)) << t;
}

TEST(Controller1D, PackWritesTheRecordLayout) {
  Controller1D controller(1.0f);
  // Each line is name length, name, value length, value. Numbers are the hex of their
  // little-endian bytes, so 1.0f (0x3F800000) reads 0000803F. The key text is 94 characters long,
  // so the outer record opens with "1 0 94 ".
  const std::string key =
      "4 time 8 00000000\r\n"
      "4 type 2 01\r\n"
      "5 value 8 0000803F\r\n"
      "6 value1 8 00000000\r\n"
      "6 value2 8 00000000\r\n";
  EXPECT_EQ(controller.Pack(), "1 0 " + std::to_string(key.size()) + " " + key + "\r\n4 Type 12 Controller1D\r\n");
}

std::string KeyText(const char* time, const char* type, const char* value) {
  return testsupport::RecordText({{"time", time}, {"type", type}, {"value", value}});
}

TEST(Controller1D, UnpackRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> times;
    std::vector<float> values;
  };
  // A null type leaves the Type entry out, and an empty string skips its index: {oneKey, "",
  // oneKey} writes entries 0 and 2, so loading must stop at the missing 1.
  auto list = [](const char* type, std::vector<std::string> entries) {
    testsupport::RecordEntries record;
    if (type) record.push_back({"Type", type});
    for (size_t i = 0; i < entries.size(); ++i)
      if (!entries[i].empty()) record.push_back({std::to_string(i), entries[i]});
    return testsupport::RecordText(record);
  };
  const std::string oneKey = KeyText("E8030000", "02", "00002041");  // time 1000, Linear, 10.0
  const std::vector<Case> cases = {
      {"empty text", "", {0}, {0}},
      {"other type", list("Controller3D", {oneKey}), {0}, {0}},
      {"no type", list(nullptr, {oneKey}), {0}, {0}},
      {"one key", list("Controller1D", {oneKey}), {1000}, {10}},
      {"value of seven characters reads 0", list("Controller1D", {KeyText("E8030000", "02", "0000204")}), {1000}, {0}},
      {"lower-case hex", list("Controller1D", {KeyText("e8030000", "02", "00002041")}), {1000}, {10}},
      {"stops at first missing index", list("Controller1D", {oneKey, "", oneKey}), {1000}, {10}},
      {"keys load unsorted", list("Controller1D", {oneKey, KeyText("0A000000", "01", "0000803F")}), {1000, 10}, {10, 1}},
  };
  for (const Case& c : cases) {
    // Starting at 5 shows that refused text does not keep the old value: the result is one key at
    // time 0 with value 0.
    Controller1D controller(5);
    controller.Unpack(c.text);
    EXPECT_EQ(controller.Times(), c.times) << c.name;
    std::vector<float> values;
    for (const ScalarKey& k : controller.Keys()) values.push_back(k.value);
    EXPECT_EQ(values, c.values) << c.name;
  }
}

TEST(Controller1D, ReadBinary) {
  ControllerBytes two;
  // The closing 0xEE belongs to no key. Reading it back afterwards shows that the controller
  // stopped at the end of its own record.
  two.U8(0x10).U16(2).Times({0, 1000}).ScalarKey(Hermite, 0, 0, 0).ScalarKey(Linear, 1, 8, 9).U8(0xEE);
  ByteReader reader(two.bytes);
  Controller1D controller(3);
  controller.ReadBinary(reader, 7);  // header high bits are ignored
  EXPECT_EQ(controller.Times(), (std::vector<int32_t>{0, 1000}));
  ASSERT_EQ(controller.Keys().size(), 2u);
  EXPECT_TRUE(SameKey(controller.Keys()[0], ScalarKey{Hermite, 0, 0, 0}));
  EXPECT_TRUE(SameKey(controller.Keys()[1], ScalarKey{Linear, 1, 8, 9}));
  EXPECT_NEAR(controller.Evaluate(250), 0.15625f, 1e-6);
  uint8_t next = 0;
  reader.ReadBytes(&next, 1);  // the controller consumed exactly its bytes
  EXPECT_EQ(next, 0xEE);

  ControllerBytes empty;
  empty.U8(0).U16(0);
  ByteReader emptyReader(empty.bytes);
  // The second argument is the value to take when the record has no keys. The two keys loaded
  // above must be gone, leaving 7 at every time.
  controller.ReadBinary(emptyReader, 7);
  EXPECT_TRUE(controller.IsConstant());
  EXPECT_EQ(controller.Evaluate(-3), 7);
  EXPECT_EQ(controller.Evaluate(123456), 7);
}

TEST(Controller1D, ReadBinaryRefusals) {
  ControllerBytes full;
  full.U8(0).U16(2).Times({0, 1000}).ScalarKey(Linear, 0).ScalarKey(Linear, 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<Case> cases = {
      {"low header bits", ControllerBytes().U8(0x01).U16(0).bytes, "Invalid 1D controller"},
      {"low header bits with high bits", ControllerBytes().U8(0x1F).U16(0).bytes, "Invalid 1D controller"},
      {"no header", {}, "Damaged data"},
  };
  // Every truncation of a valid controller: in the count, the times or the keys.
  for (size_t n = 1; n < full.bytes.size(); ++n)
    cases.push_back({"truncated", std::vector<uint8_t>(full.bytes.begin(), full.bytes.begin() + n), "Damaged data"});
  for (const Case& c : cases) {
    ByteReader reader(c.bytes);
    Controller1D controller(4);
    // Thrown gives "" when the call returns, so a read that wrongly succeeds fails this comparison
    // as well.
    EXPECT_EQ(Thrown([&] { controller.ReadBinary(reader, 0); }), c.error) << c.name << " " << c.bytes.size();
    // A refused read leaves a usable controller behind.
    EXPECT_EQ(controller.Evaluate(500), 4) << c.name;
  }
}

}  // namespace
}  // namespace animation

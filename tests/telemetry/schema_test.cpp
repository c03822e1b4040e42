/*
 * Pins the wire format of the generated Analysis and Log messages: their full names, field
 * numbers, omitted defaults and map behaviour. Each test fills a message, serializes it and
 * compares the result with bytes written out by hand. The tests share no state and need no
 * service, so a changed field number or type shows up here directly.
 */
#include <gtest/gtest.h>

#include <string>

#include <google/protobuf/descriptor.pb.h>

#include "telemetry/KavoAnalysisData.pb.h"

namespace {

using com::pyxo::event::entity::Analysis;
using com::pyxo::event::entity::Log;

// Takes ints because values such as 0xac would be narrowing errors in a list of char. Zero bytes
// are kept too, where a string literal would end at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string serialize(const google::protobuf::MessageLite& message) {
  std::string out;
  // EXPECT, not ASSERT: a fatal assertion returns void and cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(message.SerializeToString(&out));
  return out;
}

TEST(TelemetrySchema, NamesMatchTheStoresDecoders) {
  EXPECT_EQ(Analysis::descriptor()->full_name(), "com.pyxo.event.entity.Analysis");
  EXPECT_EQ(Log::descriptor()->full_name(), "com.pyxo.event.entity.Log");
  EXPECT_EQ(Analysis::descriptor()->file()->name(), "KavoAnalysisData.proto");
  const auto* entry = Log::descriptor()->FindFieldByName("params")->message_type();
  EXPECT_EQ(entry->full_name(), "com.pyxo.event.entity.Log.ParamsEntry");
  EXPECT_TRUE(entry->options().map_entry());
  EXPECT_EQ(Analysis::descriptor()->FindFieldByName("publicProperties")->message_type()->full_name(),
            "com.pyxo.event.entity.Analysis.PublicPropertiesEntry");
}

// A tag is the field number times 8 plus the wire type: 3 * 8 + 0 = 0x18 and 5 * 8 + 0 = 0x28.
TEST(TelemetrySchema, VersionAndTypeOnlyIsFourBytes) {
  Analysis analysis;
  analysis.set_dataversion(3);
  analysis.set_type(1);
  EXPECT_EQ(serialize(analysis), bytes({0x18, 0x03, 0x28, 0x01}));
}

// Map entries write key and value even when both are empty, unlike ordinary fields: 0a 00 and 12
// 00 make up the 4 bytes of the entry.
TEST(TelemetrySchema, EmptyPublicPropertyKeepsBothFields) {
  Analysis analysis;
  analysis.mutable_publicproperties()->insert({"", ""});
  EXPECT_EQ(serialize(analysis), bytes({0x22, 0x04, 0x0a, 0x00, 0x12, 0x00}));
}

// A zero is not written, so a reader cannot tell it from a timestamp that was never set.
TEST(TelemetrySchema, ZeroTimestampIsLeftOut) {
  Log log;
  log.set_eventid("ON_PC_CLOSE");
  log.set_timestamp(0);
  EXPECT_EQ(serialize(log), bytes({0x12, 0x0b}) + "ON_PC_CLOSE");
}

// insert() keeps the existing value, so whoever inserts first wins. The entry length is 2 + 6 + 2
// + 1 = 11, or 0x0b.
TEST(TelemetrySchema, FirstInsertedKeyWins) {
  Log log;
  log.mutable_params()->insert({"userId", "1"});
  log.mutable_params()->insert({"userId", "2"});
  ASSERT_EQ(log.params().size(), 1u);
  EXPECT_EQ(log.params().at("userId"), "1");
  EXPECT_EQ(serialize(log), bytes({0x0a, 0x0b, 0x0a, 0x06}) + "userId" + bytes({0x12, 0x01}) + "1");
}

// Each map holds one entry, because protobuf does not promise an order for several and the byte
// comparison would become unstable.
TEST(TelemetrySchema, EveryFieldInNumberOrder) {
  Log log;
  log.mutable_params()->insert({"k", "v"});
  log.set_eventid("E");
  log.set_timestamp(300);
  log.set_versioncode(100000000);
  log.set_versionname("1.0.0.0");
  log.set_channel("pc");
  log.set_devicekey("d");
  log.set_eventuid("u");
  Analysis analysis;
  *analysis.add_params() = std::move(log);
  analysis.set_appid("kavo-page-log");
  analysis.set_dataversion(3);
  analysis.mutable_publicproperties()->insert({"", ""});
  analysis.set_type(1);

  const std::string logBytes = bytes({0x0a, 0x06, 0x0a, 0x01}) + "k" + bytes({0x12, 0x01}) + "v" +
                               bytes({0x12, 0x01}) + "E" + bytes({0x18, 0xac, 0x02}) +
                               bytes({0x20, 0x80, 0xc2, 0xd7, 0x2f}) + bytes({0x2a, 0x07}) + "1.0.0.0" +
                               bytes({0x32, 0x02}) + "pc" + bytes({0x3a, 0x01}) + "d" + bytes({0x42, 0x01}) + "u";
  // The length fits one byte only while logBytes stays below 128; here it is 38.
  const std::string expected = bytes({0x0a, static_cast<int>(logBytes.size())}) + logBytes +
                               bytes({0x12, 0x0d}) + "kavo-page-log" + bytes({0x18, 0x03}) +
                               bytes({0x22, 0x04, 0x0a, 0x00, 0x12, 0x00}) + bytes({0x28, 0x01});
  EXPECT_EQ(serialize(analysis), expected);
}

}  // namespace

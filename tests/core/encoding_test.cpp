/*
 * Checks the conversions between text, bytes and digests: JSON, Base64, AES in ECB mode, MD5, and
 * UTF-8 to wide text with cutting at a limit. Most expected results are literals or published
 * vectors. The rest compare two ways to the same result, such as a round trip, or a file's digest
 * against that of the same bytes in memory.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include "core/crypto_utils.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "temp_dir.h"

TEST(JsonText, CompactWithEscapesAndTrailingLineFeed) {
  struct Case {
    Json::Value value;
    std::string expected;
  };
  // JsonCpp keeps object members sorted by key, so "id" is written before "name" although it is
  // set second.
  Json::Value object(Json::objectValue);
  object["name"] = "云手机";
  object["id"] = 7;
  Json::Value list(Json::arrayValue);
  list.append(1);
  list.append("a\"b");
  const Case cases[] = {
      {Json::Value(Json::objectValue), "{}\n"},
      {object, "{\"id\":7,\"name\":\"\\u4e91\\u624b\\u673a\"}\n"},
      {list, "[1,\"a\\\"b\"]\n"},
      {Json::Value("x"), "\"x\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonToString(c.value), c.expected);
}

TEST(JsonText, ParseRoundTripAndFailure) {
  Json::Value value;
  ASSERT_TRUE(parseJsonString("{\"code\":200,\"msg\":\"\\u4e91\",\"data\":[1,2]}", value));
  EXPECT_EQ(value["code"].asInt(), 200);
  EXPECT_EQ(value["msg"].asString(), "云");
  EXPECT_EQ(value["data"].size(), 2u);
  Json::Value bad;
  // Cut-off text and empty text both return false, so a caller has to look at the result before
  // using the value.
  EXPECT_FALSE(parseJsonString("{\"code\":", bad));
  EXPECT_FALSE(parseJsonString("", bad));
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, expected] : cases) EXPECT_EQ(base64Encode(plain), expected);
  // Long output stays on one line.
  const std::string encoded = base64Encode(std::string(100, 'a'));
  // 100 bytes make 34 groups of three, the last one padded, and each group gives 4 characters: 34
  // x 4 = 136.
  EXPECT_EQ(encoded.size(), 136u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(AesEcb, KeyLengthsAndPadding) {
  struct Case {
    std::string plain;
    std::string key;
    std::size_t cipherBytes;  // 0: empty result
  };
  // Padding always adds 1 to 16 bytes, so 5 bytes become 16, while 16 and 17 both become 32. Keys
  // of 16, 24 and 32 bytes are accepted; other lengths give an empty result, and so does empty
  // plain text, although padding alone would fill a block.
  const Case cases[] = {
      {"0123456789abcdef", std::string(16, 'k'), 32},  // a full padding block is added
      {"hello", std::string(24, 'k'), 16},
      {"hello", std::string(32, 'k'), 16},
      {std::string(17, 'x'), std::string(16, 'k'), 32},
      {"hello", std::string(10, 'k'), 0},
      {"", std::string(16, 'k'), 0},
      {"hello", "", 0},
  };
  for (const auto& c : cases) {
    const std::string result = aesEcbEncryptBase64(c.plain, c.key);
    // Base64 turns each started group of 3 bytes into 4 characters: 16 cipher bytes give 24
    // characters, 32 give 44.
    EXPECT_EQ(result.size(), c.cipherBytes == 0 ? 0 : (c.cipherBytes + 2) / 3 * 4) << c.plain << " key " << c.key.size();
  }
}

TEST(AesEcb, KnownAnswer) {
  // FIPS-197 appendix C.1 plain text and key; the first block is the published cipher text,
  // followed by the encryption of a full PKCS padding block.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  // The text begins with a zero byte, so the length must be passed; without it the string would
  // end before its first character.
  const std::string plain("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string encoded = aesEcbEncryptBase64(plain, key);
  const std::string firstBlock("\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a", 16);
  // 20 characters cover the first 15 bytes. The 16th byte shares its Base64 group with the next
  // block, so the encodings differ from there on.
  EXPECT_EQ(encoded.substr(0, 20), base64Encode(firstBlock).substr(0, 20));
}

TEST(Md5, TextAndFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  TempDir dir;
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(Md5HexOfString(text), digest);
    const auto file = dir.path() / "f.bin";
    TempDir::write(file, text);
    EXPECT_EQ(Md5HexOfFile(file), digest);
  }
  // Larger than one read block.
  const std::string big(5000, 'z');
  TempDir::write(dir.path() / "big.bin", big);
  EXPECT_EQ(Md5HexOfFile(dir.path() / "big.bin"), Md5HexOfString(big));
  // A file that cannot be read gives an empty string, which differs from the digest of an empty
  // file in the first row.
  EXPECT_EQ(Md5HexOfFile(dir.path() / "missing.bin"), "");
}

TEST(Utf8Cut, EndsOnCharacterBoundary) {
  const std::string text = "ab云手机";  // 2 + 3 x 3 bytes
  // Limits count bytes. The first Chinese character takes bytes 3 to 5, so limits 3 and 4 fall
  // inside it and drop it, and 5 keeps it.
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab云"}, {7, "ab云"}, {8, "ab云手"}, {11, text}, {50, text},
  };
  for (const auto& [limit, expected] : cases) EXPECT_EQ(utils::truncateUtf8(text, limit), expected) << limit;
}

TEST(WideText, RoundTripAndUtf16Cut) {
  const std::string text = "a云😀b";
  EXPECT_EQ(utils::wideToUtf8(utils::utf8ToWide(text)), text);
  const std::wstring wide = utils::utf8ToWide(text);
  // The emoji takes two UTF-16 units and is never split.
  EXPECT_EQ(utils::wideToUtf8(utils::truncateUtf16Units(wide, 3)), "a云");
  // The count is a, one unit, the Chinese character, one, and the emoji, two. That holds even
  // where wchar_t has 32 bits and the emoji is a single element.
  EXPECT_EQ(utils::wideToUtf8(utils::truncateUtf16Units(wide, 4)), "a云😀");
  // The byte 0xff never occurs in UTF-8; it becomes the replacement character instead of making
  // the conversion fail.
  EXPECT_EQ(utils::utf8ToWide("\xff"), L"\xfffd");
}

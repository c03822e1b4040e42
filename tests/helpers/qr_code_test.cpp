/*
 * Saves QR codes as bitmaps and checks the files byte by byte: first the header fields, then each
 * pixel against a symbol encoded again with libqrencode. Two further tests cover text that does
 * not fit and a path that cannot be written.
 */
#include "core/qr_code.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "temp_folder.h"

namespace {

std::vector<unsigned char> readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top byte is widened before its shift because a value of 128 or more would overflow a signed
// int.
std::uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(QrCodeBmp, TwentyFiveModulesGiveA200PixelPicture) {
  TempFolder dir;
  const auto file = dir.path() / "qrcode.bmp";
  const std::string text = "kavo-login-1";  // 12 bytes: version 2 at level H
  ASSERT_TRUE(utils::saveQrCodeBmp(text, file));
  const auto bytes = readAll(file);
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  // A row takes 200 * 3 = 600 bytes, already a multiple of 4, so it has no padding; the whole file
  // is 120054 bytes.
  EXPECT_EQ(le32(bytes, 2), 54u + 600u * 200u);
  EXPECT_EQ(le32(bytes, 10), 54u);
  EXPECT_EQ(le32(bytes, 14), 40u);
  EXPECT_EQ(le32(bytes, 18), 200u);
  EXPECT_EQ(le32(bytes, 22), 200u);
  EXPECT_EQ(bytes[26] | (bytes[27] << 8), 1);
  EXPECT_EQ(bytes[28] | (bytes[29] << 8), 24);
  ASSERT_EQ(bytes.size(), 54u + 600u * 200u);

  // Every pixel shows its module, the symbol's top row at the picture's top.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(code->width, 25);
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    // A positive height means rows are stored bottom up, so picture row 0 starts at 54 + 199 * 600
    // = 119454.
    const size_t row = 54 + static_cast<size_t>(199 - y) * 600;
    for (int x = 0; x < 200; ++x) {
      // Each module covers 8 by 8 pixels and its lowest bit means dark: pixel x = 9, y = 17 reads
      // index 2 * 25 + 1 = 51.
      const bool dark = code->data[(y / 8) * 25 + x / 8] & 1;
      const unsigned char expected = dark ? 0 : 0xFF;
      for (int c = 0; c < 3; ++c) wrong += bytes[row + x * 3 + c] != expected;
    }
  }
  QRcode_free(code);
  EXPECT_EQ(wrong, 0);
}

TEST(QrCodeBmp, TooLongTextWritesNothing) {
  TempFolder dir;
  const auto file = dir.path() / "qrcode.bmp";
  // Even the largest symbol, version 40, holds no more than 1273 bytes at level H.
  EXPECT_FALSE(utils::saveQrCodeBmp(std::string(1300, 'x'), file));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(QrCodeBmp, UnwritablePathGivesFalse) {
  TempFolder dir;
  EXPECT_FALSE(utils::saveQrCodeBmp("text", dir.path() / "missing" / "qrcode.bmp"));
}

}  // namespace

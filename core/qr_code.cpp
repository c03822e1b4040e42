/*
 * Turns a text into a QR symbol with the qrencode library and writes it as an uncompressed bitmap.
 * The whole file image is built in one byte vector: headers first, then pixels that start white
 * and get a black square for each dark module. The output is opened only after that, so a text
 * that cannot be encoded leaves an existing file alone.
 */
#include "core/qr_code.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/qrencode/qrencode_library.h"

namespace utils {
namespace {

constexpr int kModulePixels = 8;
constexpr std::uint32_t kHeaderBytes = 14 + 40;

// Lowest byte first, as bitmap headers need on any machine: 54 in four bytes becomes 36 00 00 00
// in hex.
void putLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

bool saveQrCodeBmp(const std::string& text, const std::filesystem::path& path) {
  const kavo_qrencode::QrencodeFunctions* qrencode = kavo_qrencode::Qrencode();
  if (!qrencode) return false;
  // Version 0 lets the library pick the smallest symbol that fits; the library's own free function
  // releases it on every way out.
  std::unique_ptr<QRcode, decltype(qrencode->free)> code(
      qrencode->encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1), qrencode->free);
  if (!code) return false;
  const int modules = code->width;
  const int side = modules * kModulePixels;
  // Bitmap rows are padded to a multiple of four bytes. 21 modules give a side of 168 and 504
  // bytes a row, so nothing is added; the rounding matters once kModulePixels is not a multiple of
  // four.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(side) * 3 + 3) & ~3u;
  const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(side);

  std::vector<unsigned char> file;
  file.reserve(kHeaderBytes + pixelBytes);
  file.push_back('B');
  file.push_back('M');
  putLe(file, kHeaderBytes + pixelBytes, 4);
  putLe(file, 0, 2);
  putLe(file, 0, 2);
  putLe(file, kHeaderBytes, 4);
  putLe(file, 40, 4);
  putLe(file, static_cast<std::uint32_t>(side), 4);
  putLe(file, static_cast<std::uint32_t>(side), 4);  // positive: rows bottom-up
  putLe(file, 1, 2);
  putLe(file, 24, 2);
  for (int i = 0; i < 6; ++i) putLe(file, 0, 4);  // compression, size, resolutions, colours

  file.resize(kHeaderBytes + pixelBytes, 0xFF);
  unsigned char* pixels = file.data() + kHeaderBytes;
  for (int my = 0; my < modules; ++my) {
    for (int mx = 0; mx < modules; ++mx) {
      if ((code->data[my * modules + mx] & 1) == 0) continue;
      for (int py = 0; py < kModulePixels; ++py) {
        // The symbol's top row is the picture's top, which a bottom-up bitmap stores last.
        const int row = side - 1 - (my * kModulePixels + py);
        unsigned char* at = pixels + row * rowBytes + mx * kModulePixels * 3;
        std::fill(at, at + kModulePixels * 3, 0);
      }
    }
  }

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return true;
}

}  // namespace utils

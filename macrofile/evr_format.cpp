/*
 * Turns headers and events into the bytes of a macro file and back, and judges whether a file on
 * disk can be taken in. Everything goes through two helpers that put and get 32-bit values byte by
 * byte, so the layout does not depend on the machine. The file check decodes with the same
 * functions the player uses and then looks at each record's values. The hash at the end is
 * separate and can be fed in pieces.
 */
#include "macrofile/evr_format.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace {

// The lowest byte goes first: 0x01020304 is written as 04 03 02 01.
void putU32(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t getU32(const unsigned char* in) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void putFloat(unsigned char* out, float f) {
  std::uint32_t bits = 0;
  // Copies the bit pattern as it is. A cast would convert the value and lose the fraction.
  std::memcpy(&bits, &f, sizeof bits);
  putU32(out, bits);
}

float getFloat(const unsigned char* in) {
  const std::uint32_t bits = getU32(in);
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

void encodeEvrHeader(const EvrHeader& header, unsigned char out[kEvrHeaderBytes]) {
  putU32(out, static_cast<std::uint32_t>(header.version));
  putU32(out + 4, header.totalMs);
}

EvrHeader decodeEvrHeader(const unsigned char in[kEvrHeaderBytes]) {
  return {static_cast<std::int32_t>(getU32(in)), getU32(in + 4)};
}

void encodeMacroEvent(const MacroEvent& e, unsigned char out[kEvrRecordBytes]) {
  std::memset(out, 0, kEvrRecordBytes);
  putU32(out, static_cast<std::uint32_t>(e.type));
  putU32(out + 4, e.timestampMs);
  putFloat(out + 8, e.x);
  putFloat(out + 12, e.y);
  putU32(out + 16, static_cast<std::uint32_t>(e.recordWidth));
  putU32(out + 20, static_cast<std::uint32_t>(e.recordHeight));
  out[24] = e.action;
  putU32(out + 28, static_cast<std::uint32_t>(e.pointerId));
}

MacroEvent decodeMacroEvent(const unsigned char* in, std::size_t recordBytes) {
  MacroEvent e;
  e.type = static_cast<std::int32_t>(getU32(in));
  e.timestampMs = getU32(in + 4);
  e.x = getFloat(in + 8);
  e.y = getFloat(in + 12);
  e.recordWidth = static_cast<std::int32_t>(getU32(in + 16));
  e.recordHeight = static_cast<std::int32_t>(getU32(in + 20));
  e.action = in[24];
  // For a 28-byte record nothing valid lies from byte 28 on, so those bytes must not be read.
  e.pointerId = recordBytes >= kEvrRecordBytes ? static_cast<std::int32_t>(getU32(in + 28)) : -1;
  return e;
}

std::uint32_t readEvrDuration(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  unsigned char bytes[kEvrHeaderBytes];
  if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return 0;
  return decodeEvrHeader(bytes).totalMs;
}

namespace {

bool knownRecord(const MacroEvent& e) {
  if (e.type < 0 || e.type > 5) return false;
  // Keys pass on their type alone. Touch coordinates need only be finite: an x of 1.5 passes here,
  // and loadFile merely counts it.
  if (e.type != 0) return true;
  return e.action <= 2 && std::isfinite(e.x) && std::isfinite(e.y) && e.recordWidth > 0 && e.recordHeight > 0;
}

}  // namespace

EvrFileCheck checkEvrFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return EvrFileCheck::kNotMacro;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return EvrFileCheck::kNotMacro;
  if (size > static_cast<std::uintmax_t>(kEvrMaxFileBytes)) return EvrFileCheck::kTooLarge;
  std::ifstream file(path, std::ios::binary);
  unsigned char header[kEvrHeaderBytes];
  // Also fails when the file could not be opened. It has to come before the header size is
  // subtracted below, which would wrap round for a file under 8 bytes.
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return EvrFileCheck::kNotMacro;
  const EvrHeader decoded = decodeEvrHeader(header);
  if (decoded.version != 1 && decoded.version != kEvrVersion) return EvrFileCheck::kNotMacro;
  const std::size_t recordBytes = decoded.version == kEvrVersion ? kEvrRecordBytes : kEvrLegacyRecordBytes;
  // Whole records only, at least one, each of them one the player knows: a valid start does not
  // vouch for what follows it.
  const std::uintmax_t body = size - kEvrHeaderBytes;
  // A version 2 file of 104 bytes has a body of 96 and passes with three records; one of 105 bytes
  // is refused.
  if (body == 0 || body % recordBytes != 0) return EvrFileCheck::kNotMacro;
  unsigned char record[kEvrRecordBytes];
  // Counts the records the size promises, so a read that ends early is refused and not taken for
  // the end of the file.
  for (std::uintmax_t left = body / recordBytes; left > 0; --left) {
    if (!file.read(reinterpret_cast<char*>(record), static_cast<std::streamsize>(recordBytes))) {
      return EvrFileCheck::kNotMacro;
    }
    if (!knownRecord(decodeMacroEvent(record, recordBytes))) return EvrFileCheck::kNotMacro;
  }
  return EvrFileCheck::kOk;
}

// Mixes each byte in before multiplying, with the product wrapping at 64 bits. Passing one block's
// result on as the next block's hash gives the same value as hashing all the bytes at once.
std::uint64_t fnv1a64(const void* data, std::size_t size, std::uint64_t hash) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

#pragma once
// The ".evr" macro file: an 8-byte header and 32-byte records, all little-endian. Files of any
// version other than 2 carry 28-byte records without the pointer id. The recorder writes these
// bytes, the player and the macro list read them.
#include <cstddef>
#include <cstdint>
#include <filesystem>

inline constexpr std::int32_t kEvrVersion = 2;
inline constexpr std::size_t kEvrHeaderBytes = 8;
inline constexpr std::size_t kEvrRecordBytes = 32;
inline constexpr std::size_t kEvrLegacyRecordBytes = 28;
// The largest file the player loads.
inline constexpr std::int64_t kEvrMaxFileBytes = 256LL * 1024 * 1024;

struct EvrHeader {
  std::int32_t version = kEvrVersion;
  std::uint32_t totalMs = 0;  // 0 while the recording is in progress
};

// Type 0 touch, 1 home, 2 back, 3 recent apps, 4 volume up, 5 volume down. Keys carry only the
// type and the time; touches carry their point as fractions of the picture they were made on.
struct MacroEvent {
  std::int32_t type = 0;
  std::uint32_t timestampMs = 0;
  float x = 0;
  float y = 0;
  std::int32_t recordWidth = 0;
  std::int32_t recordHeight = 0;
  std::uint8_t action = 0;  // 0 down, 1 up, 2 move
  std::int32_t pointerId = -1;
};

void encodeEvrHeader(const EvrHeader& header, unsigned char out[kEvrHeaderBytes]);
EvrHeader decodeEvrHeader(const unsigned char in[kEvrHeaderBytes]);
// The padding bytes 25 to 27 are written as 0; readers ignore them.
void encodeMacroEvent(const MacroEvent& event, unsigned char out[kEvrRecordBytes]);
// recordBytes is 32 or 28; a 28-byte record reads with pointerId -1.
MacroEvent decodeMacroEvent(const unsigned char* in, std::size_t recordBytes);

// The header's totalMs; 0 when the file cannot be opened or is shorter than the header.
std::uint32_t readEvrDuration(const std::filesystem::path& path);

// Whether a file is a macro the player can load, judged before it is taken in: within the size
// limit, a header of a known version (the legacy 1 or the current 2), then whole records only,
// at least one, every one of a known type and, for a touch, of a known action, with finite
// coordinates and a picture size.
enum class EvrFileCheck { kOk, kNotMacro, kTooLarge };
EvrFileCheck checkEvrFile(const std::filesystem::path& path);

// FNV-1a 64 over bytes, continued from hash (start with kFnvOffsetBasis).
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a64(const void* data, std::size_t size, std::uint64_t hash = kFnvOffsetBasis);

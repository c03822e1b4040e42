#pragma once
// The QR code of a text as a 24-bit bitmap file: 8 by 8 pixels per module, no quiet zone.
#include <filesystem>
#include <string>

namespace utils {

// False, writing nothing, when the text cannot be encoded or the file cannot be opened.
bool saveQrCodeBmp(const std::string& text, const std::filesystem::path& path);

}  // namespace utils

#pragma once
// Base64, AES-ECB for the captcha answer, and MD5 digests in lower-case hexadecimal.
#include <filesystem>
#include <string>

// Standard Base64 with "=" padding and no line breaks.
std::string base64Encode(const std::string& bytes);

// AES-ECB with PKCS #7 padding under a 16, 24 or 32 byte key, as Base64; "" when the text or
// the key is empty or the key has another length (one line on standard error then).
std::string aesEcbEncryptBase64(const std::string& plain, const std::string& key);

// 32 lower-case hexadecimal digits.
std::string Md5HexOfString(const std::string& bytes);

// 32 lower-case hexadecimal digits, or "" when the file cannot be opened.
std::string Md5HexOfFile(const std::filesystem::path& path);

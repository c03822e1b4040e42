/*
 * Builds the signed parts of a storage request. stringToSign lays out the request's fields as one
 * text, and authorizationHeader signs that text with HMAC-SHA1 and encodes the digest. httpDate
 * and md5HexToBase64 produce values in the forms that the date and contentMd5 fields take. The
 * functions share no mutable state, so their order matters only where one's result feeds another.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include "platform/oss/oss_client.h"

namespace oss {
namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  // Four characters for each started group of three bytes: 20 bytes give 4 * 7 = 28.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string stringToSign(const SigningInput& input) {
  std::map<std::string, std::string> ossHeaders;
  for (const auto& [name, value] : input.headers) {
    std::string key = lower(name);
    // The map sorts the lower-cased names. Names that differ only in case share one entry, and the
    // last in the input's order wins.
    if (key.rfind("x-oss-", 0) == 0) ossHeaders[key] = trim(value);
  }
  std::string text = input.verb + "\n" + input.contentMd5 + "\n" + input.contentType + "\n" + input.date + "\n";
  for (const auto& [name, value] : ossHeaders) text += name + ":" + value + "\n";
  return text + input.resource;
}

std::string authorizationHeader(const std::string& accessKeyId, const std::string& secret,
                                const std::string& stringToSign) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), digest, &length);
  return "OSS " + accessKeyId + ":" + base64(digest, length);
}

std::string httpDate(std::int64_t secondsSinceEpoch) {
  // Fixed tables keep the names English in every locale, which strftime would not. Second 0 gives
  // "Thu, 01 Jan 1970 00:00:00 GMT".
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string md5HexToBase64(const std::string& hex) {
  if (hex.size() != 32) return {};
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) {
    int value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = hex[2 * i + j];
      int digit = 0;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return {};
      // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
      value = value * 16 + digit;
    }
    bytes[i] = static_cast<unsigned char>(value);
  }
  return base64(bytes, sizeof bytes);
}

}  // namespace oss

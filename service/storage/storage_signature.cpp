/*
 * Builds the text a signed storage request is checked against, and the Base64 HMAC-SHA1 a secret
 * gives it. The output of storageStringToSign is meant as the input of storageSignature, which
 * hashes it byte for byte, so any difference in a line break, order or space changes the whole
 * result. Neither function keeps state.
 */
#include "service/storage/storage_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <map>

namespace service {
namespace {

// An absent header gives an empty string, so its line in the signed text stays as a bare line
// break and the later lines keep their places.
std::string headerValue(const httplib::Headers& headers, const char* name) {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string storageStringToSign(const std::string& verb, const httplib::Headers& headers,
                                const std::string& resource) {
  // The map sorts by lowered name; when a name repeats, the value visited last replaces the
  // earlier one.
  std::map<std::string, std::string> signedHeaders;
  for (const auto& [name, value] : headers) {
    std::string lowered;
    for (unsigned char c : name) lowered.push_back(static_cast<char>(std::tolower(c)));
    if (lowered.compare(0, 6, "x-oss-") == 0) signedHeaders[lowered] = trimmed(value);
  }
  std::string text;
  text += verb + '\n';
  text += headerValue(headers, "Content-MD5") + '\n';
  text += headerValue(headers, "Content-Type") + '\n';
  text += headerValue(headers, "Date") + '\n';
  for (const auto& [name, value] : signedHeaders) text += name + ':' + value + '\n';
  text += resource;
  return text;
}

std::string storageSignature(const std::string& secret, const std::string& stringToSign) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac, &macLength);
  // Base64 writes 4 characters per started group of 3 bytes, and EVP_EncodeBlock adds a
  // terminating zero. For SHA-1's 20 bytes that is 4 * (22 / 3) + 1 = 29, cut to 28 below.
  std::string encoded(4 * ((macLength + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), mac, static_cast<int>(macLength));
  encoded.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return encoded;
}

}  // namespace service

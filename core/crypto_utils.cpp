/*
 * Turns bytes into text: Base64, AES-ECB ciphertext as Base64, and MD5 digests as hexadecimal.
 * Crypto++ does the encoding and encryption, OpenSSL the digests. Both MD5 functions take a
 * started context from newMd5Context, feed it and end in finishHex. A failed encryption or digest
 * step comes back as an empty string, so a caller has to test for that before using the result.
 */
#include "core/crypto_utils.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

std::string toHex(const unsigned char* digest, unsigned int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0x0F];
  }
  return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Null when the context cannot be allocated or started, so callers test it before the first
// update.
DigestContext newMd5Context() {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
  return context;
}

std::string finishHex(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
  return toHex(digest, length);
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
  std::string out;
  // The true argument pumps all input through within the constructor, so out is complete on the
  // next line. Each filter owns and deletes the one attached to it.
  CryptoPP::StringSource source(bytes, true,
                                new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), /*insertLineBreaks=*/false));
  return out;
}

std::string aesEcbEncryptBase64(const std::string& plain, const std::string& key) {
  if (plain.empty() || key.empty()) return {};
  try {
    CryptoPP::SecByteBlock keyBlock(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption encryptor;
    // Throws for a key length AES does not accept; the handler below turns that into "".
    encryptor.SetKey(keyBlock, keyBlock.size());
    std::string cipher;
    // Padding is added even to whole blocks: 16 bytes of text give 32 of ciphertext, which is 44
    // Base64 characters.
    CryptoPP::StringSource source(
        plain, true,
        new CryptoPP::StreamTransformationFilter(encryptor, new CryptoPP::StringSink(cipher),
                                                 CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return base64Encode(cipher);
  } catch (const std::exception& e) {
    std::cerr << "EncryptEcbBase64 error: " << e.what() << std::endl;
    return {};
  }
}

std::string Md5HexOfString(const std::string& bytes) {
  auto context = newMd5Context();
  if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return {};
  return finishHex(context.get());
}

std::string Md5HexOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  auto context = newMd5Context();
  if (!context) return {};
  char block[1024];
  while (in) {
    in.read(block, sizeof block);
    // The last read usually fails for being short yet still delivers bytes, so the count decides.
    // A 2500 byte file gives 1024, 1024 and 452.
    const auto got = in.gcount();
    if (got <= 0) break;
    if (EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(got)) != 1) return {};
  }
  return finishHex(context.get());
}

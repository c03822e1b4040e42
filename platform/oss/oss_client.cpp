/*
 * Uploads one object to the storage with a signed HTTPS PUT through libcurl. PutObject checks the
 * endpoint, bucket and header values, measures and hashes the content, signs the request, then
 * sends it while readBody feeds the stream and keepReply gathers the answer. Local and transfer
 * failures come back as "ClientError:" codes, refusals by the storage as the code in its XML
 * reply. The stream must be seekable: it is measured first and, when no MD5 is given, read twice.
 */
#include "platform/oss/oss_client.h"

#include "platform/curl/curl_library.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <vector>

namespace oss {
namespace {

// The storage's error body is small; anything past this is not kept.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The number is -1 for a check made here, else libcurl's own code: a time-out, 28, gives
// "ClientError:28".
std::string clientError(int code) { return "ClientError:" + std::to_string(code); }

// Takes the text between the first opening tag and the next closing one: "Code" in
// "<Code>AccessDenied</Code>" gives "AccessDenied". Entities are not decoded, and a missing or
// cut-off element gives an empty string.
std::string xmlElement(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const auto start = xml.find(open);
  if (start == std::string::npos) return {};
  const auto end = xml.find("</" + name + ">", start + open.size());
  if (end == std::string::npos) return {};
  return xml.substr(start + open.size(), end - start - open.size());
}

// Works byte by byte, so a UTF-8 character outside ASCII becomes several escapes. A space is 0x20,
// high half 2 and low half 0, so "a b" becomes "a%20b". Slashes stay, which keeps the key's path
// readable in the URL.
std::string percentEncodeKey(const std::string& key) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Base64 of the MD5 of what is left of the stream; the stream is put back where it was.
bool streamMd5Base64(std::istream& stream, std::string& out) {
  const std::streampos start = stream.tellg();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
  std::vector<char> block(256 * 1024);
  // The last read is usually short and sets eof and fail together, so gcount says how many bytes
  // to hash; only bad means a real read error.
  while (stream) {
    stream.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (stream.gcount() > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(stream.gcount()));
  }
  if (stream.bad()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  // Reading to the end left the fail bit set, and seekg does nothing until it is cleared.
  stream.clear();
  stream.seekg(start);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  // md5HexToBase64 takes the digest as hex text, two digits a byte: 0x3f becomes "3f".
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  out = md5HexToBase64(hex);
  return !stream.fail() && !out.empty();
}

// The body as it streams: the bytes the Content-Length promised and not yet read.
struct Body {
  std::istream* stream = nullptr;
  curl_off_t remaining = 0;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  body->stream->read(buffer, static_cast<std::streamsize>(size * count));
  if (body->stream->bad()) return CURL_READFUNC_ABORT;
  // With 1000 bytes promised and 600 left in the file, remaining is 400 at end of file and the
  // transfer is aborted. At the proper end remaining is 0, and a return of 0 tells libcurl that
  // the body is complete.
  const auto got = static_cast<curl_off_t>(body->stream->gcount());
  body->remaining -= got;
  // A file that shrank under the transfer ends it now: the storage would otherwise wait for the
  // promised bytes until the stall time-out.
  if (body->remaining > 0 && body->stream->eof()) return CURL_READFUNC_ABORT;
  return static_cast<std::size_t>(got);
}

// A DNS host name or IPv4 address, optionally with ":port": nothing that could change the URL
// it is put in.
bool isHostName(const std::string& text) {
  std::string host = text;
  // What follows the last colon has to be one to five digits; "host:8443" leaves "host" for the
  // label checks.
  if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    host.erase(colon);
  }
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // Checks the labels between the dots one by one. "a..b" or a dot at the end yields an empty
  // label and is refused, and so is a slash, an "@" or a second colon.
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The storage's bucket rule: 3 to 63 lower-case letters, digits and hyphens, not at either end.
bool isBucketName(const std::string& bucket) {
  // Dots are refused as well, so the bucket stays a single label in front of the endpoint in
  // objectUrl.
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  return std::all_of(bucket.begin(), bucket.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A value that can stand in a header line: no line break or other control character.
bool isHeaderValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not count as negative and fall
    // below 0x20. Tab is the one control character let through.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

std::size_t keepReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  // With 65000 bytes kept and 1000 arriving, 536 are appended to reach 65536. The full count is
  // returned even so, because libcurl ends the transfer with a write error when a callback takes
  // less than it was given.
  if (reply->size() < kMaxReplyBytes) reply->append(data, std::min(bytes, kMaxReplyBytes - reply->size()));
  return bytes;
}

// Frees with the opened library's calls: a handle exists only once libcurl is open.
struct CurlFree {
  void operator()(CURL* curl) const { kavo_curl::Curl()->easy_cleanup(curl); }
  void operator()(curl_slist* list) const { kavo_curl::Curl()->slist_free_all(list); }
};

}  // namespace

PutObjectRequest::PutObjectRequest(std::string bucket, std::string key, std::shared_ptr<std::istream> content)
    : bucket_(std::move(bucket)), key_(std::move(key)), content_(std::move(content)) {}

// "Color" is filed as "x-oss-meta-color". The same name in another case replaces the earlier
// value, and the signature and the header sent both use this one spelling.
void PutObjectRequest::addUserMetadata(const std::string& name, const std::string& value) {
  std::string lowered;
  for (unsigned char c : name) lowered += static_cast<char>(std::tolower(c));
  metadata_["x-oss-meta-" + lowered] = value;
}

OssClient::OssClient(std::string endpoint, Credentials credentials, ClientConfiguration configuration)
    : endpoint_(std::move(endpoint)), credentials_(std::move(credentials)), configuration_(std::move(configuration)) {
  for (const char* scheme : {"https://", "http://"}) {
    if (endpoint_.rfind(scheme, 0) == 0) endpoint_.erase(0, std::char_traits<char>::length(scheme));
  }
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

std::string OssClient::objectUrl(const std::string& bucket, const std::string& key) const {
  return "https://" + bucket + "." + endpoint_ + "/" + percentEncodeKey(key);
}

PutObjectOutcome OssClient::PutObject(const PutObjectRequest& request) const {
  // The location and credentials come from the server: checked before they shape a request.
  if (!isHostName(endpoint_)) return {false, clientError(-1), "the storage endpoint is not a host name"};
  if (!isBucketName(request.bucket())) return {false, clientError(-1), "the bucket is not a bucket name"};
  // The secret is not among these: it only feeds the signature and is never sent as a header.
  bool headersClean = isHeaderValue(credentials_.accessKeyId) && isHeaderValue(credentials_.securityToken) &&
                      isHeaderValue(request.contentType()) && isHeaderValue(request.contentMd5());
  for (const auto& [name, value] : request.userMetadata()) {
    // A colon or blank in a name would shift where the name ends and the value begins.
    headersClean = headersClean && isHeaderValue(value) && name.find_first_of(": \t") == std::string::npos &&
                   isHeaderValue(name);
  }
  if (!headersClean) return {false, clientError(-1), "a credential or header value holds a control character"};
  std::istream* content = request.content().get();
  if (!content || !*content) return {false, clientError(-1), "the content cannot be read"};
  // Only what lies after the current position is sent: a 1000-byte stream standing at 100 uploads
  // 900 bytes. On a stream that cannot seek, tellg gives -1 and the check below refuses it.
  const std::streampos start = content->tellg();
  content->seekg(0, std::ios::end);
  const std::streampos end = content->tellg();
  content->seekg(start);
  if (start < 0 || end < start || content->fail()) return {false, clientError(-1), "the content cannot be read"};
  const curl_off_t length = static_cast<curl_off_t>(end - start);

  std::string contentMd5 = request.contentMd5();
  // An MD5 given by the caller is signed and sent as it is; only an empty one is computed here,
  // which also rewinds the stream for the upload.
  if (contentMd5.empty() && !streamMd5Base64(*content, contentMd5)) {
    return {false, clientError(-1), "the content cannot be read"};
  }

  // Read once, so the date that is signed and the Date header are the same.
  const std::int64_t now = configuration_.nowSeconds
                               ? configuration_.nowSeconds()
                               : std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
  SigningInput signing;
  signing.verb = "PUT";
  signing.contentMd5 = contentMd5;
  signing.contentType = request.contentType();
  signing.date = httpDate(now);
  signing.headers = request.userMetadata();
  // Put among the signed headers, so the loop below sends it with the metadata.
  if (!credentials_.securityToken.empty()) signing.headers["x-oss-security-token"] = credentials_.securityToken;
  // The key is signed as it is, while the URL carries it percent-encoded.
  signing.resource = "/" + request.bucket() + "/" + request.key();
  const std::string authorization =
      authorizationHeader(credentials_.accessKeyId, credentials_.accessKeySecret, stringToSign(signing));

  const kavo_curl::CurlFunctions* library = kavo_curl::Curl();
  if (!library) return {false, clientError(CURLE_FAILED_INIT), "libcurl cannot be opened"};
  const kavo_curl::CurlFunctions& c = *library;
  std::unique_ptr<CURL, CurlFree> curl(c.easy_init());
  if (!curl) return {false, clientError(CURLE_FAILED_INIT), "libcurl cannot start a transfer"};
  std::unique_ptr<curl_slist, CurlFree> headers;
  auto add = [&headers, &c](const std::string& line) {
    // Appending to a list that is not empty returns the same head, so the pointer is released
    // first; a plain reset would free the list it has just been given.
    curl_slist* list = c.slist_append(headers.get(), line.c_str());
    if (list) {
      headers.release();
      headers.reset(list);
    }
  };
  add("Date: " + signing.date);
  add("Content-Type: " + signing.contentType);
  add("Content-MD5: " + contentMd5);
  for (const auto& [name, value] : signing.headers) add(name + ": " + value);
  add("Authorization: " + authorization);
  // The body follows the headers at once: no round trip waiting for "100 Continue".
  add("Expect:");

  const std::string url = objectUrl(request.bucket(), request.key());
  std::string reply;
  // libcurl keeps the addresses of body, reply and the header list, so these locals have to
  // outlive easy_perform.
  CURL* h = curl.get();
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_UPLOAD, 1L);
  c.easy_setopt(h, CURLOPT_READFUNCTION, &readBody);
  Body body{content, length};
  c.easy_setopt(h, CURLOPT_READDATA, &body);
  // A known size makes libcurl send a Content-Length instead of a chunked body; it is the same
  // count that readBody works down.
  c.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepReply);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  // Stops libcurl from using signals for its time-outs, which would affit badly with other
  // threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!configuration_.caFile.empty()) c.easy_setopt(h, CURLOPT_CAINFO, configuration_.caFile.c_str());
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(configuration_.connectTimeout.count()));
  // Ends a transfer that stays under one byte a second for the given number of seconds. There is
  // no limit on the total time, so a slow upload that keeps moving goes on; zero turns the check
  // off.
  if (configuration_.stallTimeout.count() > 0) {
    c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(configuration_.stallTimeout.count()));
  }
  const CURLcode code = c.easy_perform(h);
  if (code != CURLE_OK) return {false, clientError(code), c.easy_strerror(code)};
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) return {true, {}, {}, status};
  std::string errorCode = xmlElement(reply, "Code");
  // A reply without a Code element, such as a plain 502 page, is reported as "HttpStatus:502".
  if (errorCode.empty()) errorCode = "HttpStatus:" + std::to_string(status);
  return {false, errorCode, xmlElement(reply, "Message"), status};
}

}  // namespace oss

#pragma once
// Object-storage uploads with temporary credentials: one signed PutObject over libcurl, the
// body streamed from its source with its length. Stands in for the storage vendor's SDK with
// the classes and calls the client uses. The SDK's process-wide set-up is libcurl's, made when
// the first transfer opens it (platform/curl), so there is none to call.
//
//   oss::OssClient client("oss.example.com", {id, secret, token}, config);
//   oss::PutObjectRequest request("bucket", "userFile/x.apk", std::make_shared<std::ifstream>(...));
//   oss::PutObjectOutcome outcome = client.PutObject(request);
//   if (!outcome.isSuccess()) log(outcome.errorCode(), outcome.errorMessage());
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>

namespace oss {

struct Credentials {
  std::string accessKeyId;
  std::string accessKeySecret;
  std::string securityToken;  // empty: long-term key, no token header
};

struct ClientConfiguration {
  // Certificates the storage must chain to; empty: the system store. Peer and host are always
  // verified.
  std::string caFile;
  std::chrono::milliseconds connectTimeout{60000};
  // Ends a transfer that moves less than one byte a second for this long; 0: never.
  std::chrono::seconds stallTimeout{60};
  // Seconds since the epoch for the request's Date; empty: the system clock.
  std::function<std::int64_t()> nowSeconds;
};

class PutObjectRequest {
 public:
  // The content is read from its current position to its end; it must be seekable (files and
  // string streams are) so that its length is known before sending.
  PutObjectRequest(std::string bucket, std::string key, std::shared_ptr<std::istream> content);

  const std::string& bucket() const { return bucket_; }
  const std::string& key() const { return key_; }
  const std::shared_ptr<std::istream>& content() const { return content_; }

  const std::string& contentType() const { return contentType_; }
  void setContentType(std::string type) { contentType_ = std::move(type); }
  // Base64 of the body's 16-byte MD5 digest; when none is given the client computes it (one
  // extra pass over the content).
  const std::string& contentMd5() const { return contentMd5_; }
  void setContentMd5(std::string base64) { contentMd5_ = std::move(base64); }
  // Sent as "x-oss-meta-<name>" (name lower-cased) and signed with the request.
  void addUserMetadata(const std::string& name, const std::string& value);
  const std::map<std::string, std::string>& userMetadata() const { return metadata_; }

 private:
  std::string bucket_;
  std::string key_;
  std::shared_ptr<std::istream> content_;
  std::string contentType_ = "application/octet-stream";
  std::string contentMd5_;
  std::map<std::string, std::string> metadata_;
};

class PutObjectOutcome {
 public:
  PutObjectOutcome() = default;
  PutObjectOutcome(bool success, std::string code, std::string message, long status = 0)
      : success_(success), code_(std::move(code)), message_(std::move(message)), status_(status) {}

  bool isSuccess() const { return success_; }
  // The storage's error code ("SignatureDoesNotMatch", ...) or "ClientError:<n>" for a transfer
  // that failed in the client (n is libcurl's code) or a content that could not be read.
  const std::string& errorCode() const { return code_; }
  const std::string& errorMessage() const { return message_; }
  long httpStatus() const { return status_; }

 private:
  bool success_ = false;
  std::string code_;
  std::string message_;
  long status_ = 0;
};

class OssClient {
 public:
  // endpoint: the storage's host (and port), optionally with "https://" in front.
  OssClient(std::string endpoint, Credentials credentials, ClientConfiguration configuration = {});

  // Blocks its thread for the whole transfer.
  PutObjectOutcome PutObject(const PutObjectRequest& request) const;

  // "https://<bucket>.<endpoint>/<key>", the key's characters percent-encoded except "/".
  std::string objectUrl(const std::string& bucket, const std::string& key) const;

 private:
  std::string endpoint_;
  Credentials credentials_;
  ClientConfiguration configuration_;
};

// The storage's header signature, exposed so that its parts can be checked on their own.
struct SigningInput {
  std::string verb;
  std::string contentMd5;
  std::string contentType;
  std::string date;
  // Every header of the request; only those beginning "x-oss-" (any case) are signed.
  std::map<std::string, std::string> headers;
  std::string resource;  // "/bucket/key"
};

// VERB\nContent-MD5\nContent-Type\nDate\n, then "name:value\n" for each "x-oss-" header (names
// lower-cased, sorted, values trimmed), then the resource.
std::string stringToSign(const SigningInput& input);
// "OSS <key id>:" + Base64(HMAC-SHA1(secret, string to sign)).
std::string authorizationHeader(const std::string& accessKeyId, const std::string& secret,
                                const std::string& stringToSign);
// RFC 1123 date in GMT, as the Date header carries it.
std::string httpDate(std::int64_t secondsSinceEpoch);
// Base64 of the 16 bytes that 32 hexadecimal digits name; "" for any other text.
std::string md5HexToBase64(const std::string& hex);

}  // namespace oss

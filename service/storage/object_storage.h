#pragma once
// The service's object storage: a TLS listener of its own that answers PutObject and GET on
// bucket hosts "<bucket>.oss.localhost:<port>" (libcurl sends names under localhost to
// loopback), the temporary credentials it mints and honours, and the stored objects, kept as
// files in a folder of their own. Thread-safe.
//
// A PUT is stored only when its bucket is the service's, its Date lies within 15 minutes of
// the service's clock, its security token is live and belongs to the signing key id, the
// signature recomputed here matches and the body matches its Content-MD5; otherwise the
// storage's XML error answers and nothing is kept. GET serves stored objects to anyone.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace service {

class ServiceContext;

struct StoredObject {
  std::string key;
  std::int64_t size = 0;
  std::string md5;  // 32 lower-case hexadecimal digits
  std::string contentType;
  std::map<std::string, std::string> metadata;  // the "x-oss-meta-" headers
};

struct StorageCredentials {
  std::string accessKeyId;
  std::string accessKeySecret;
  std::string securityToken;
  std::int64_t expiresAt = 0;  // seconds since the epoch
};

class ObjectStorage {
 public:
  // How "/oss/getsts" places the credentials in its reply.
  enum class CredentialsShape { kTopLevel, kData, kDataCredentials };

  ObjectStorage();
  ~ObjectStorage();
  ObjectStorage(const ObjectStorage&) = delete;
  ObjectStorage& operator=(const ObjectStorage&) = delete;

  // Reads the bucket and key id from the fixture's "ossCredentials" and listens on any free
  // port of host with the given certificate. False when it cannot serve.
  bool start(ServiceContext& context, const std::string& host, const std::filesystem::path& cert,
             const std::filesystem::path& key);
  void stop();

  int port() const;
  std::string bucket() const;
  // "oss.localhost:<port>"
  std::string endpoint() const;
  // "https://<bucket>.oss.localhost:<port>/<key>"
  std::string objectUrl(const std::string& key) const;

  // New secret and token for the key id, valid for an hour.
  StorageCredentials mint();
  // Every credential minted so far expires now.
  void expireAll();
  CredentialsShape credentialsShape() const;
  void setCredentialsShape(CredentialsShape shape);

  // The next n PUTs are refused (AccessDenied) whatever they carry.
  void refuseNextPuts(int n);
  // PUTs without any signature are accepted (the benchmark's plain transfer).
  void setAcceptUnsigned(bool accept);

  // Stores bytes under key as a PUT would, for objects the service holds from the start.
  bool place(const std::string& key, const std::string& bytes, const std::string& contentType);

  std::vector<StoredObject> objects() const;
  std::optional<StoredObject> find(const std::string& key) const;
  std::optional<std::string> read(const std::string& key) const;
  std::size_t putCount() const;

 private:
  struct Refusal {
    int status;
    std::string code;
    std::string message;
  };

  void handlePut(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void handleGet(const httplib::Request& req, httplib::Response& res);
  std::optional<Refusal> checkPut(const httplib::Request& req, const std::string& bucket, const std::string& key);
  std::string bucketOfHost(const httplib::Request& req) const;
  void answerError(httplib::Response& res, const Refusal& refusal, const std::string& host) const;

  mutable std::mutex lock_;  // guards everything below but the server and its thread
  ServiceContext* context_ = nullptr;
  std::string bucket_;
  std::string accessKeyId_;
  std::filesystem::path folder_;
  std::map<std::string, StoredObject> objects_;
  std::map<std::string, std::filesystem::path> files_;  // by key
  std::map<std::string, StorageCredentials> tokens_;  // by security token
  CredentialsShape shape_ = CredentialsShape::kData;
  int refusePuts_ = 0;
  bool acceptUnsigned_ = false;
  std::size_t puts_ = 0;
  std::uint64_t fileCounter_ = 0;
  int port_ = 0;

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
};

}  // namespace service

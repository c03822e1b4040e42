/*
 * Runs an HTTPS listener on its own port and thread that stores objects by PUT and returns them by
 * GET. Bytes live as numbered files in a temporary folder, while maps under lock_ tie each key to
 * its file and description. mint() records credentials by security token; checkPut() later finds
 * them by that token and recomputes the request's signature. An accepted body streams into an
 * "incoming-" file and enters the maps only once it is whole. start() creates the folder, so
 * place() works only after it; stop() keeps the objects, and the destructor removes them.
 */
#include "service/storage/object_storage.h"

#include <openssl/evp.h>
#include <pthread.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>

#include <httplib.h>

#include "service/listen_backlog.h"
#include "service/request_log.h"
#include "service/request_pool.h"
#include "service/service_context.h"
#include "service/storage/storage_signature.h"

namespace service {
namespace {

// objectUrl() puts the bucket in front of this name and bucketOfHost() takes it off again, so both
// must use the same constant.
constexpr const char* kStorageDomain = "oss.localhost";
// Applies in both directions: a Date up to 900 seconds behind or ahead of the clock passes.
constexpr std::int64_t kMaxSkewSeconds = 15 * 60;
constexpr std::int64_t kCredentialLifetimeSeconds = 3600;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives two digits per byte, so 20 bytes make 40 characters. The generator is shared by the
// request threads and is not thread-safe itself, hence the lock.
std::string randomHex(std::size_t bytes) {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  static const char* const kHex = "0123456789abcdef";
  std::lock_guard<std::mutex> guard(lock);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto byte = static_cast<unsigned>(generator() & 0xFF);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// Seconds since the epoch of an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt otherwise.
std::optional<std::int64_t> parseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops after the last thing it matched, so text left over after "GMT" has to be
  // refused here.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string md5Base64(const unsigned char* digest, unsigned int length) {
  // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // null. A 16-byte MD5 needs 4 * 6 + 1 = 25 bytes here, and the resize below leaves 24.
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
  encoded.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return encoded;
}

std::string hex(const unsigned char* digest, unsigned int length) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Cuts at the last colon: "kavo-local.oss.localhost:40123" becomes "kavo-local.oss.localhost". A
// host without a colon comes back whole.
std::string hostWithoutPort(const std::string& host) {
  const auto colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

ObjectStorage::ObjectStorage() = default;

ObjectStorage::~ObjectStorage() {
  // The request threads must be gone before their folder is removed. The error_code form of
  // remove_all then reports failure without throwing out of the destructor.
  stop();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool ObjectStorage::start(ServiceContext& context, const std::string& host, const std::filesystem::path& cert,
                          const std::filesystem::path& key) {
  if (server_) return false;
  {
    // The state's lock is taken before this object's own; code that needs both must keep this
    // order, or two threads could each wait for the other.
    auto guard = context.state().lock();
    const Json::Value& config = context.state().fixture()["ossCredentials"];
    std::lock_guard<std::mutex> own(lock_);
    context_ = &context;
    // isObject() goes first because jsoncpp does not allow member access on a string or array
    // value.
    bucket_ = config.isObject() && config["bucket"].isString() ? config["bucket"].asString() : "kavo-local";
    accessKeyId_ = config.isObject() && config["AccessKeyId"].isString() ? config["AccessKeyId"].asString()
                                                                          : "local-test-key";
  }
  // The folder outlives stop(), so a later start() finds the objects stored before it.
  if (folder_.empty()) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/kavo-object-storage-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    folder_ = pattern;
  }
  auto server = std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str());
  if (!server->is_valid()) return false;
  const RequestPool pool(*server, 8);
  server->set_tcp_nodelay(true);
  const ListenBacklog backlog(*server);
  // Taking a ContentReader makes httplib hand the body over in pieces, so an upload is not held in
  // memory whole.
  server->Put(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { handlePut(req, res, reader); });
  server->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handleGet(req, res); });
  const int port = server->bind_to_any_port(host);
  if (port <= 0) return false;
  backlog.widen();
  {
    std::lock_guard<std::mutex> own(lock_);
    // Set before the thread starts, so endpoint() and objectUrl() already name the right port when
    // the first request arrives. Each start() may get a different one.
    port_ = port;
  }
  server_ = std::move(server);
  // The thread holds a plain pointer to the server. It stays valid because stop() joins the thread
  // before it resets server_.
  thread_ = std::thread([server = server_.get()] {
    // Named as the service's other threads, its request threads with it.
    pthread_setname_np(pthread_self(), "service-files");
    server->listen_after_bind();
  });
  pool.waitUntilServing(*server_);
  return true;
}

void ObjectStorage::stop() {
  if (!server_) return;
  // This makes listen_after_bind() return, which lets the join below finish. Without a server the
  // method has already returned, so repeated calls do nothing.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

int ObjectStorage::port() const {
  std::lock_guard<std::mutex> guard(lock_);
  return port_;
}

std::string ObjectStorage::bucket() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bucket_;
}

// port() takes lock_, which is not recursive, so this and objectUrl() must not be called with the
// lock held.
std::string ObjectStorage::endpoint() const { return std::string(kStorageDomain) + ":" + std::to_string(port()); }

std::string ObjectStorage::objectUrl(const std::string& key) const {
  return "https://" + bucket() + "." + endpoint() + "/" + key;
}

StorageCredentials ObjectStorage::mint() {
  StorageCredentials credentials;
  credentials.accessKeySecret = randomHex(20);
  credentials.securityToken = "sts-" + randomHex(24);
  credentials.expiresAt = nowSeconds() + kCredentialLifetimeSeconds;
  std::lock_guard<std::mutex> guard(lock_);
  credentials.accessKeyId = accessKeyId_;
  // Credentials minted since one start() share an access key id, so the security token is what
  // tells them apart.
  tokens_[credentials.securityToken] = credentials;
  return credentials;
}

void ObjectStorage::expireAll() {
  const std::int64_t now = nowSeconds();
  std::lock_guard<std::mutex> guard(lock_);
  // checkPut() refuses once expiresAt is not later than now, so this takes effect at once. The
  // entries stay in the map, which lets the reply be "SecurityTokenExpired" and not an unknown
  // key; credentials minted afterwards are unaffected.
  for (auto& [token, credentials] : tokens_) credentials.expiresAt = now - 1;
}

ObjectStorage::CredentialsShape ObjectStorage::credentialsShape() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shape_;
}

void ObjectStorage::setCredentialsShape(CredentialsShape shape) {
  std::lock_guard<std::mutex> guard(lock_);
  shape_ = shape;
}

void ObjectStorage::refuseNextPuts(int n) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces what is left of an earlier count and does not add to it: 3 and then 1 leaves one
  // refusal, and 0 ends them.
  refusePuts_ = n;
}

void ObjectStorage::setAcceptUnsigned(bool accept) {
  std::lock_guard<std::mutex> guard(lock_);
  // Concerns only requests without an Authorization header; a signed one is still checked in full.
  acceptUnsigned_ = accept;
}

// Stores an object directly, without a request, so no signature is needed and putCount() does not
// change. False when the folder does not exist yet or the file cannot be written.
bool ObjectStorage::place(const std::string& key, const std::string& bytes, const std::string& contentType) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_md5(), nullptr);
  StoredObject object;
  object.key = key;
  object.size = static_cast<std::int64_t>(bytes.size());
  object.md5 = hex(digest, digestLength);
  object.contentType = contentType;
  std::lock_guard<std::mutex> guard(lock_);
  if (folder_.empty()) return false;
  // The file name comes from a counter and not from the key, so a key with slashes needs no
  // subfolders and the new file cannot overwrite the one it replaces.
  const std::filesystem::path stored = folder_ / ("object-" + std::to_string(++fileCounter_));
  std::ofstream out(stored, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last buffered bytes, so a full disk may show up only here; the stream is
  // tested after it.
  out.close();
  std::error_code error;
  if (!out) {
    std::filesystem::remove(stored, error);
    return false;
  }
  auto previous = files_.find(key);
  // The old file goes only once the new one is complete, so a failed write leaves the earlier
  // object readable.
  if (previous != files_.end()) std::filesystem::remove(previous->second, error);
  files_[key] = stored;
  objects_[key] = object;
  return true;
}

std::vector<StoredObject> ObjectStorage::objects() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<StoredObject> all;
  for (const auto& [key, object] : objects_) all.push_back(object);
  return all;
}

std::optional<StoredObject> ObjectStorage::find(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = objects_.find(key);
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ObjectStorage::read(const std::string& key) const {
  std::filesystem::path file;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = files_.find(key);
    if (found == files_.end()) return std::nullopt;
    // Only the path is looked up under the lock; reading a large file does not hold up other
    // requests.
    file = found->second;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t ObjectStorage::putCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Counts PUTs that were stored; refused or incomplete ones are not in it.
  return puts_;
}

std::string ObjectStorage::bucketOfHost(const httplib::Request& req) const {
  const std::string host = hostWithoutPort(req.get_header_value("Host"));
  const std::string suffix = std::string(".") + kStorageDomain;
  // The suffix starts with a dot, so "myoss.localhost" is no match. The length test also refuses a
  // host with nothing before that dot and keeps the subtraction from wrapping below zero.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  return host.substr(0, host.size() - suffix.size());
}

// Writes the error as an XML document, with a fresh request id of 24 hex digits for each reply.
void ObjectStorage::answerError(httplib::Response& res, const Refusal& refusal, const std::string& host) const {
  res.status = refusal.status;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + refusal.code +
                      "</Code>\n  <Message>" + refusal.message + "</Message>\n  <RequestId>" + randomHex(12) +
                      "</RequestId>\n  <HostId>" + host + "</HostId>\n</Error>\n",
                  "application/xml");
}

// Decides from the headers alone whether a PUT may go ahead; nullopt means yes. The order of the
// tests fixes which error a request with several faults gets. lock_ is held throughout, so nothing
// called from here may take it.
std::optional<ObjectStorage::Refusal> ObjectStorage::checkPut(const httplib::Request& req, const std::string& bucket,
                                                              const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  if (bucket != bucket_) return Refusal{404, "NoSuchBucket", "The specified bucket does not exist."};
  if (key.empty()) return Refusal{400, "InvalidObjectName", "The object name is empty."};
  // Comes before the signature tests, so unsigned requests use up the count too; a wrong bucket or
  // an empty key does not.
  if (refusePuts_ > 0) {
    --refusePuts_;
    return Refusal{403, "AccessDenied", "The storage refuses this request for the test."};
  }
  const std::string authorization = req.get_header_value("Authorization");
  // Returns before the date test, so an accepted unsigned request needs no Date header.
  if (authorization.empty() && acceptUnsigned_) return std::nullopt;
  const auto date = parseHttpDate(req.get_header_value("Date"));
  // A missing header reads as "", which does not parse, and is refused like a date that is too far
  // off.
  if (!date || std::llabs(*date - nowSeconds()) > kMaxSkewSeconds) {
    return Refusal{403, "RequestTimeTooSkewed",
                   "The difference between the request time and the current time is too large."};
  }
  if (authorization.rfind("OSS ", 0) != 0 || authorization.find(':') == std::string::npos) {
    return Refusal{403, "AccessDenied", "The request carries no valid Authorization header."};
  }
  // The header reads "OSS keyId:signature". In "OSS abc:xyz" the last colon is at 7, so the key id
  // is 3 characters from position 4 and the signature starts at 8. The prefix holds no colon, so
  // the length cannot go below zero.
  const std::string keyId = authorization.substr(4, authorization.rfind(':') - 4);
  const std::string signature = authorization.substr(authorization.rfind(':') + 1);
  // A missing header looks up "", which mint() never issues since its tokens start with "sts-". An
  // unknown token and a key id that does not belong to it get the same answer.
  auto token = tokens_.find(req.get_header_value("x-oss-security-token"));
  if (token == tokens_.end() || token->second.accessKeyId != keyId) {
    return Refusal{403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist in our records."};
  }
  if (token->second.expiresAt <= nowSeconds()) {
    return Refusal{403, "SecurityTokenExpired", "The security token you provided has expired."};
  }
  // The secret is the one minted with this token. The signed resource is "/bucket/key", with the
  // key taken from the request path without its leading slash.
  const std::string expected = storageSignature(
      token->second.accessKeySecret, storageStringToSign(req.method, req.headers, "/" + bucket + "/" + key));
  if (expected != signature) {
    return Refusal{403, "SignatureDoesNotMatch",
                   "The request signature we calculated does not match the signature you provided."};
  }
  return std::nullopt;
}

void ObjectStorage::handlePut(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
  // Recorded before any check, so the log holds refused requests as well.
  if (context_) context_->store<RequestLog>().record({req.method, req.path, req.target, {}});
  const std::string host = hostWithoutPort(req.get_header_value("Host"));
  const std::string bucket = bucketOfHost(req);
  const std::string key = req.path.size() > 1 ? req.path.substr(1) : std::string();
  // Checked before the body is read, so a refused upload leaves no file behind.
  std::optional<Refusal> refusal = checkPut(req, bucket, key);

  std::filesystem::path incoming;
  std::ofstream out;
  if (!refusal) {
    std::lock_guard<std::mutex> guard(lock_);
    // The counter gives each upload a file of its own, so two PUTs of one key at the same time do
    // not mix their bytes.
    incoming = folder_ / ("incoming-" + std::to_string(++fileCounter_));
  }
  if (!incoming.empty()) out.open(incoming, std::ios::binary | std::ios::trunc);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
  std::int64_t size = 0;
  // The body is read in every case, so that the connection stays usable after a refusal.
  const bool complete = reader([&](const char* data, std::size_t length) {
    // Returning true drops the piece and reads on; false would make httplib give up on the body.
    if (refusal) return true;
    EVP_DigestUpdate(md5.get(), data, length);
    out.write(data, static_cast<std::streamsize>(length));
    size += static_cast<std::int64_t>(length);
    return true;
  });
  // Closed before the stream is tested, so that a failed flush counts as an incomplete body. After
  // a refusal the file was never opened and closing it sets the error flag, which is why the tests
  // below look at refusal first.
  out.close();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(md5.get(), digest, &digestLength);
  const std::string contentMd5 = req.get_header_value("Content-MD5");
  if (!refusal && (!complete || !out)) refusal = Refusal{400, "IncompleteBody", "The body could not be received whole."};
  // Content-MD5 is optional and carries the digest in Base64, while the stored md5 and the ETag
  // use lowercase hex.
  if (!refusal && !contentMd5.empty() && contentMd5 != md5Base64(digest, digestLength)) {
    refusal = Refusal{400, "InvalidDigest", "The Content-MD5 you specified did not match what we received."};
  }
  if (refusal) {
    std::error_code ignored;
    // Only the partial upload is removed; an object already stored under the key stays as it was.
    if (!incoming.empty()) std::filesystem::remove(incoming, ignored);
    answerError(res, *refusal, host);
    return;
  }

  StoredObject object;
  object.key = key;
  object.size = size;
  object.md5 = hex(digest, digestLength);
  object.contentType = req.get_header_value("Content-Type");
  for (const auto& [name, value] : req.headers) {
    std::string lowered;
    // Header names ignore case, so "X-Oss-Meta-Owner" is kept as "x-oss-meta-owner", prefix
    // included. The unsigned char matters because tolower is undefined for negative values.
    for (unsigned char c : name) lowered.push_back(static_cast<char>(std::tolower(c)));
    if (lowered.rfind("x-oss-meta-", 0) == 0) object.metadata[lowered] = value;
  }
  // Taken only now that the body is in, so a slow upload does not block others. Of two PUTs to one
  // key, the last to get here stays.
  std::lock_guard<std::mutex> guard(lock_);
  std::filesystem::path stored = folder_ / ("object-" + std::to_string(++fileCounter_));
  std::error_code error;
  // Both names are in the same folder, so this only renames and copies no bytes.
  std::filesystem::rename(incoming, stored, error);
  if (error) {
    std::filesystem::remove(incoming, error);
    res.status = 500;
    return;
  }
  auto previous = files_.find(key);
  if (previous != files_.end()) std::filesystem::remove(previous->second, error);
  // Path and description change under one lock, so a lookup that takes the lock sees both from
  // before this PUT or both from after it.
  files_[key] = stored;
  objects_[key] = object;
  ++puts_;
  res.status = 200;
  res.set_header("ETag", "\"" + object.md5 + "\"");
}

// Serves an object by bucket and key alone, without a signature, so the address from objectUrl()
// works as a plain link.
void ObjectStorage::handleGet(const httplib::Request& req, httplib::Response& res) {
  if (context_) context_->store<RequestLog>().record({req.method, req.path, req.target, {}});
  const std::string host = hostWithoutPort(req.get_header_value("Host"));
  const std::string key = req.path.size() > 1 ? req.path.substr(1) : std::string();
  // bucket(), find() and read() each take lock_ themselves, so this handler must not hold it.
  if (bucketOfHost(req) != bucket()) {
    answerError(res, {404, "NoSuchBucket", "The specified bucket does not exist."}, host);
    return;
  }
  auto object = find(key);
  auto bytes = read(key);
  if (!object || !bytes) {
    answerError(res, {404, "NoSuchKey", "The specified key does not exist."}, host);
    return;
  }
  res.status = 200;
  // The file's bytes are moved into the reply, not copied. An object stored without a content type
  // goes out as plain binary.
  res.set_content(std::move(*bytes), object->contentType.empty() ? "application/octet-stream" : object->contentType);
}

}  // namespace service

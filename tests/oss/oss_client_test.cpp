// The object-storage client: its request signature next to the storage's own, its transfers to
// the local service's storage, the refusals it reports and the certificate it insists on.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <streambuf>

#include "core/crypto_utils.h"
#include "oss_fixture.h"
#include "service/storage/storage_signature.h"
#include "tests/support/deadline.h"
#include "tests/support/own_temp_path.h"

namespace {

using OssClient = OssServiceTest;

TEST_F(OssClient, SignatureEqualsTheStoragesForFixedInputs) {
  oss::SigningInput input;
  input.verb = "PUT";
  input.contentMd5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
  input.contentType = "application/octet-stream";
  input.date = "Mon, 14 Dec 2026 04:00:00 GMT";
  // Mixed case, padding and a foreign header are deliberate input: the expected text has the
  // x-oss- names in lower case, " kavo " trimmed to "kavo" and no Host line.
  input.headers = {{"X-OSS-Meta-Author", " kavo "}, {"x-oss-security-token", "sts-token-1"}, {"Host", "ignored"}};
  input.resource = "/kavo-local/userFile/a.apk";
  const std::string expected =
      "PUT\n1B2M2Y8AsgTpgAmY7PhCfg==\napplication/octet-stream\nMon, 14 Dec 2026 04:00:00 GMT\n"
      "x-oss-meta-author:kavo\nx-oss-security-token:sts-token-1\n/kavo-local/userFile/a.apk";
  EXPECT_EQ(oss::stringToSign(input), expected);
  // A fixed literal pins the client's result. Comparing it with the storage alone would still pass
  // if both sides changed in the same way.
  EXPECT_EQ(oss::authorizationHeader("STS.key", "test-secret", expected), "OSS STS.key:3875W92RtpppgAzdJEJgSCZ0xZw=");

  // The same values as the storage receives them, as one set of HTTP headers. It has to pick out
  // the digest, type and date itself and reach the same text.
  httplib::Headers headers{{"Content-MD5", input.contentMd5},
                           {"Content-Type", input.contentType},
                           {"Date", input.date},
                           {"X-OSS-Meta-Author", " kavo "},
                           {"x-oss-security-token", "sts-token-1"},
                           {"Host", "kavo-local.oss.localhost"}};
  EXPECT_EQ(service::storageStringToSign("PUT", headers, input.resource), expected);
  // The storage computes the bare signature only, so the scheme and key id are put in front before
  // comparing.
  EXPECT_EQ("OSS STS.key:" + service::storageSignature("test-secret", expected),
            oss::authorizationHeader("STS.key", "test-secret", expected));
  EXPECT_EQ(oss::httpDate(1797220800), "Mon, 14 Dec 2026 04:00:00 GMT");
  // The 32 hex digits are turned into their 16 bytes first and those are encoded, giving 24
  // characters. Encoding the hex text itself would give a longer, different value.
  EXPECT_EQ(oss::md5HexToBase64("d41d8cd98f00b204e9800998ecf8427e"), "1B2M2Y8AsgTpgAmY7PhCfg==");
  // Input that is no digest yields an empty string rather than an exception.
  EXPECT_EQ(oss::md5HexToBase64("not a digest"), "");
}

TEST_F(OssClient, AStoredObjectCarriesItsBytesDigestAndMetadata) {
  auto req = request("userFile/x y.txt", "stored bytes");
  req.addUserMetadata("Author", "kavo");
  const oss::PutObjectOutcome outcome = client().PutObject(req);
  ASSERT_TRUE(outcome.isSuccess()) << outcome.errorCode() << " " << outcome.errorMessage();
  // The storage files the object under the plain key with its space; the %20 appears only in the
  // URL below, where the slash stays as it is.
  EXPECT_EQ(storage().read("userFile/x y.txt"), "stored bytes");
  auto object = storage().find("userFile/x y.txt");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->size, 12);
  EXPECT_EQ(object->md5, Md5HexOfString("stored bytes"));
  // The name given as "Author" comes back with the x-oss-meta- prefix and in lower case.
  EXPECT_EQ(object->metadata.at("x-oss-meta-author"), "kavo");
  EXPECT_EQ(client().objectUrl("kavo-local", "userFile/x y.txt"),
            "https://kavo-local." + endpoint() + "/userFile/x%20y.txt");

  // A file streams from where the stream stands to its end.
  const auto path = test_support::ownTempPath("kavo-oss-client-file.bin");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // file is opened for reading.
  std::ofstream(path, std::ios::binary) << "skip:payload";
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  // Position 5 is just behind "skip:", so only "payload" may arrive. A client that rewound the
  // stream would store all 12 bytes.
  file->seekg(5);
  ASSERT_TRUE(client().PutObject(oss::PutObjectRequest("kavo-local", "userFile/f.bin", file)).isSuccess());
  EXPECT_EQ(storage().read("userFile/f.bin"), "payload");
  std::filesystem::remove(path);
}

TEST_F(OssClient, RefusedRequestsNameTheirCodeAndStoreNothing) {
  struct Case {
    const char* name;
    // Each case builds its client and request when it is called, so no case inherits the altered
    // credentials or clock of another.
    std::function<oss::PutObjectOutcome()> put;
    const char* code;
  };
  const Case cases[] = {
      {"wrong secret",
       [&] {
         oss::Credentials wrong = credentials();
         // The key id and token stay valid, so only the signature can be at fault.
         wrong.accessKeySecret += "x";
         return oss::OssClient(endpoint(), wrong, configuration()).PutObject(request("userFile/a", "a"));
       },
       "SignatureDoesNotMatch"},
      {"date 20 minutes off",
       [&] {
         auto config = configuration();
         // Only the client's clock is moved, 20 minutes into the past. The secret is right, so the
         // refusal comes from the date and not from the signature.
         config.nowSeconds = [] {
           return std::chrono::duration_cast<std::chrono::seconds>(
                      (std::chrono::system_clock::now() - std::chrono::minutes(20)).time_since_epoch())
               .count();
         };
         return oss::OssClient(endpoint(), credentials(), config).PutObject(request("userFile/a", "a"));
       },
       "RequestTimeTooSkewed"},
      {"another key id",
       [&] {
         oss::Credentials other = credentials();
         other.accessKeyId = "someone-else";
         return oss::OssClient(endpoint(), other, configuration()).PutObject(request("userFile/a", "a"));
       },
       "InvalidAccessKeyId"},
      {"unknown token",
       [&] {
         oss::Credentials other = credentials();
         // Key id and secret are the minted ones here. An unknown token is reported with the same
         // code as an unknown key id.
         other.securityToken = "sts-forged";
         return oss::OssClient(endpoint(), other, configuration()).PutObject(request("userFile/a", "a"));
       },
       "InvalidAccessKeyId"},
      {"body changed after signing",
       [&] {
         auto req = request("userFile/a", "changed body");
         // The digest is set by hand and does not belong to the body, so the mismatch is left for
         // the storage to find.
         req.setContentMd5(oss::md5HexToBase64("0cc175b9c0f1b6a831c399e269772661"));  // MD5 of "a"
         return client().PutObject(req);
       },
       "InvalidDigest"},
      {"another bucket", [&] { return client().PutObject(request("userFile/a", "a", "not-ours")); }, "NoSuchBucket"},
  };
  // EXPECT is used throughout, so one failing case does not hide the ones after it.
  for (const Case& c : cases) {
    const oss::PutObjectOutcome outcome = c.put();
    EXPECT_FALSE(outcome.isSuccess()) << c.name;
    EXPECT_EQ(outcome.errorCode(), c.code) << c.name << ": " << outcome.errorMessage();
    EXPECT_FALSE(outcome.errorMessage().empty()) << c.name;
  }
  // Kept behind the loop: it ends the minted credentials, and the cases above need them alive to
  // reach their own refusals.
  storage().expireAll();
  const oss::PutObjectOutcome expired = client().PutObject(request("userFile/a", "a"));
  EXPECT_EQ(expired.errorCode(), "SecurityTokenExpired");
  // Checked once at the end, this covers the loop's cases and the expired upload together.
  EXPECT_TRUE(storage().objects().empty());
}

TEST_F(OssClient, AnUntrustedStorageCertificateFailsTheTransfer) {
  service::ServiceOptions options;
  options.certFile = service::certDir() / "untrusted.pem";
  options.keyFile = service::certDir() / "untrusted.key";
  // A second service beside the fixture's, differing in its certificate. The client below keeps
  // the usual CA file, which does not vouch for that certificate.
  service::Service stranger(options);
  ASSERT_TRUE(stranger.start());
  auto& storage = stranger.context().store<service::ObjectStorage>();
  // Minted by the stranger itself, so the credentials would be valid there and the certificate is
  // the one reason left to fail.
  const service::StorageCredentials minted = storage.mint();
  oss::OssClient client(storage.endpoint(), {minted.accessKeyId, minted.accessKeySecret, minted.securityToken},
                        configuration());
  const oss::PutObjectOutcome outcome = client.PutObject(request("userFile/a", "a"));
  EXPECT_FALSE(outcome.isSuccess());
  // The number after "ClientError:" is libcurl's result code; 60 is a failed check of the peer's
  // certificate.
  EXPECT_EQ(outcome.errorCode(), "ClientError:60") << outcome.errorMessage();
  EXPECT_TRUE(storage.objects().empty());
  // TearDown stops only service_, so this one is stopped here.
  stranger.stop();
}

TEST_F(OssClient, AnUnreadableContentFailsInTheClient) {
  // Opening a path that does not exist leaves the stream in a failed state without throwing; the
  // client has to notice that.
  auto missing = std::make_shared<std::ifstream>("/nonexistent/kavo-oss", std::ios::binary);
  const oss::PutObjectOutcome outcome = client().PutObject(oss::PutObjectRequest("kavo-local", "userFile/m", missing));
  EXPECT_FALSE(outcome.isSuccess());
  // -1 is no libcurl code: it marks a failure found by the client itself, and the put count of 0
  // confirms that nothing was sent.
  EXPECT_EQ(outcome.errorCode(), "ClientError:-1");
  EXPECT_EQ(storage().putCount(), 0u);
}

// A location or credential from the server that would change the URL or add a header line
// fails the upload before any request.
TEST_F(OssClient, ALocationOrCredentialThatIsNoHostOrHoldsALineBreakFailsBeforeAnyRequest) {
  // Each row spoils one value and keeps the others usable, so a failure points at that value
  // alone.
  const struct {
    const char* name;
    std::string endpoint;
    std::string bucket;
    oss::Credentials credentials;
    std::string metadata;
  } cases[] = {
      {"endpoint with a path", endpoint() + "/evil?", "kavo-local", credentials(), "kavo"},
      {"endpoint with user info", "user@" + endpoint(), "kavo-local", credentials(), "kavo"},
      {"endpoint with a line break", endpoint() + "\r\nX-Evil: 1", "kavo-local", credentials(), "kavo"},
      {"empty endpoint", "", "kavo-local", credentials(), "kavo"},
      {"bucket with a dot and capitals", endpoint(), "Evil.com#", credentials(), "kavo"},
      {"bucket with a line break", endpoint(), "kavo-local\n", credentials(), "kavo"},
      {"token with a line break", endpoint(), "kavo-local",
       {credentials().accessKeyId, credentials().accessKeySecret, credentials().securityToken + "\r\nX-Evil: 1"}, "kavo"},
      {"key id with a line break", endpoint(), "kavo-local",
       {credentials().accessKeyId + "\n", credentials().accessKeySecret, credentials().securityToken}, "kavo"},
      {"metadata with a line break", endpoint(), "kavo-local", credentials(), "a\r\nX-Evil: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = request("userFile/checked.txt", "bytes", c.bucket);
    req.addUserMetadata("Author", c.metadata);
    const oss::PutObjectOutcome outcome = oss::OssClient(c.endpoint, c.credentials, configuration()).PutObject(req);
    EXPECT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.errorCode(), "ClientError:-1");
    // Status 0 means that no HTTP answer was received.
    EXPECT_EQ(outcome.httpStatus(), 0);
  }
  // Read before the good upload below, which would raise the count.
  EXPECT_EQ(storage().putCount(), 0u);
  // The storage's own location passes the same checks.
  EXPECT_TRUE(client().PutObject(request("userFile/checked.txt", "bytes")).isSuccess());
}

// A content whose length was taken before it shrank: fewer bytes than promised.
class ShrunkBuffer : public std::streambuf {
 public:
  // The get area spans all the real bytes, so reading needs no refill: once they are used up, the
  // base class reports the end. The area points into data_, which must therefore stay in place
  // while the buffer is read.
  ShrunkBuffer(std::string data, std::streamoff promised) : data_(std::move(data)), promised_(promised) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 protected:
  // Answers the usual way of measuring a stream. Seeking to the end moves nothing but returns the
  // promised length, and a tellg() after it repeats that length while atEnd_ is set. With 1000
  // real bytes and 4194304 promised, the measured size is 4194304.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (dir == std::ios_base::end) {
      atEnd_ = true;
      return promised_ + off;
    }
    if (dir == std::ios_base::cur && off == 0) return atEnd_ ? promised_ : gptr() - eback();
    return seekpos(off, which);
  }
  // Moves to a real position and clears atEnd_, so tellg() tells the true offset again. A position
  // behind the data is clamped for reading but returned as asked: seeking to 5000 in 1000 bytes
  // puts the get pointer at 1000 and returns 5000.
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    atEnd_ = false;
    const auto at = std::min<std::streamoff>(pos, static_cast<std::streamoff>(data_.size()));
    setg(data_.data(), data_.data() + at, data_.data() + data_.size());
    return pos;
  }

 private:
  std::string data_;
  std::streamoff promised_;
  bool atEnd_ = false;
};

// The transfer ends at the short read, not after the stall time-out.
TEST_F(OssClient, AContentThatEndsBeforeItsLengthEndsTheTransferAtOnce) {
  // 1000 bytes are there and 4 << 20, or 4194304, are promised. The istream does not own the
  // buffer, which is declared first so that it outlives both the stream and the request.
  ShrunkBuffer buffer(std::string(1000, 'x'), 4 << 20);
  auto content = std::make_shared<std::istream>(&buffer);
  oss::PutObjectRequest req("kavo-local", "userFile/shrunk.bin", content);
  req.setContentMd5(oss::md5HexToBase64("d41d8cd98f00b204e9800998ecf8427e"));
  oss::ClientConfiguration config = configuration();
  // Far above the 10 seconds allowed below before stretching, so that ending by the stall limit
  // can be told from ending at the short read.
  config.stallTimeout = std::chrono::seconds(30);
  const auto start = std::chrono::steady_clock::now();
  const oss::PutObjectOutcome outcome = oss::OssClient(endpoint(), credentials(), config).PutObject(req);
  EXPECT_FALSE(outcome.isSuccess());
  EXPECT_EQ(outcome.errorCode(), "ClientError:42") << outcome.errorMessage();  // aborted by the read
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::stretched(std::chrono::milliseconds(10000)));
  // The bytes that were sent must not be left behind as a cut-off object.
  EXPECT_FALSE(storage().find("userFile/shrunk.bin").has_value());
}

}  // namespace

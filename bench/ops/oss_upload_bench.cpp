// A 256 MiB file put into the local service's object storage: through OssClient (the digest
// given, as the upload manager does from its classification, and computed by the client) and
// with a plain libcurl PUT of the same file to the same storage, which a switch lets through
// unsigned. Counter rss_growth_MiB: how far the process's peak resident size rose during the
// transfers above what it was before them (the storage writes the body to disk as it arrives).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto_utils.h"
#include "net/curl_request.h"
#include "platform/oss/oss_client.h"
#include "service/service.h"
#include "service/storage/object_storage.h"

namespace {

// A whole number of 1 MiB blocks, so the writing loop in World ends at exactly this size after 256
// blocks. The plain PUT also declares it as its body length.
constexpr std::int64_t kFileBytes = 256ll * 1024 * 1024;
constexpr const char* kKey = "userFile/bench.bin";

// Prepares what the transfers share: libcurl, the running service, the file and its MD5. It is
// built on the first call of world(), so none of this falls inside a timed loop.
struct World {
  World() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    svc.start();
    storage().setAcceptUnsigned(true);
    file = std::filesystem::temp_directory_path() / "kavo-ops-bench-256m.bin";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xFF);
    for (std::int64_t written = 0; written < kFileBytes; written += static_cast<std::int64_t>(block.size())) {
      // The shift turns the offset into the block's index, 0 to 255, so no two blocks are equal:
      // at offset 2,097,152 the first byte becomes 2.
      block[0] = static_cast<char>(written >> 20);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closing flushes the stream's buffer; the digest on the next line has to cover the complete
    // file.
    out.close();
    md5 = Md5HexOfFile(file);
  }
  ~World() {
    // The service stops before the file goes and before libcurl's global state is torn down.
    svc.stop();
    std::filesystem::remove(file);
    curl_global_cleanup();
  }
  service::ObjectStorage& storage() { return svc.context().store<service::ObjectStorage>(); }
  service::Service svc;
  std::filesystem::path file;
  std::string md5;
};

World& world() {
  static World w;
  return w;
}

// Peak resident size in KiB, and a reset of it to the current size.
long peakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is six characters long; stol then skips the padding and stops at the unit, so
    // "VmHWM:   2048 kB" gives 2048.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
long currentRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
// Writing 5 makes Linux set the peak back to the current resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done when the function returns.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Must run after the last transfer, since it reads the peak at that moment. Both sizes are in KiB:
// a rise of 8192 is reported as 8 MiB.
void finish(benchmark::State& state, long before) {
  state.counters["rss_growth_MiB"] = static_cast<double>(peakRssKib() - before) / 1024.0;
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void putWithClient(benchmark::State& state, bool digestGiven) {
  World& w = world();
  oss::ClientConfiguration config;
  config.caFile = CurlOptions::defaultCaFile();
  // The reset follows world(), so memory used while creating the file does not count as growth.
  // The baseline is read only after it.
  resetPeakRss();
  const long before = currentRssKib();
  for (auto _ : state) {
    // Each iteration has its own credentials, client and file stream, so each upload reads from
    // the first byte.
    const service::StorageCredentials minted = w.storage().mint();
    oss::OssClient client(w.storage().endpoint(), {minted.accessKeyId, minted.accessKeySecret, minted.securityToken},
                          config);
    oss::PutObjectRequest request(w.storage().bucket(), kKey,
                                  std::make_shared<std::ifstream>(w.file, std::ios::binary));
    // The digest is stored as hex text, while Content-MD5 carries the base64 of the 16 raw bytes:
    // 24 characters instead of 32.
    if (digestGiven) request.setContentMd5(oss::md5HexToBase64(w.md5));
    const oss::PutObjectOutcome outcome = client.PutObject(request);
    if (!outcome.isSuccess()) state.SkipWithError((outcome.errorCode() + " " + outcome.errorMessage()).c_str());
  }
  finish(state, before);
}

void BM_OssClientPut(benchmark::State& state) { putWithClient(state, true); }
void BM_OssClientPutComputingDigest(benchmark::State& state) { putWithClient(state, false); }

void BM_PlainCurlPut(benchmark::State& state) {
  World& w = world();
  const std::string url = w.storage().objectUrl(kKey);
  const std::string caFile = CurlOptions::defaultCaFile();
  resetPeakRss();
  const long before = currentRssKib();
  for (auto _ : state) {
    FILE* in = std::fopen(w.file.c_str(), "rb");
    CURL* curl = curl_easy_init();
    // A header name with nothing after the colon removes that header, so libcurl does not wait for
    // a 100 Continue before sending the body.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // With no read callback set, libcurl reads this FILE with fread, piece by piece, so the file
    // is never loaded whole.
    curl_easy_setopt(curl, CURLOPT_READDATA, in);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kFileBytes));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    std::fclose(in);
    // libcurl reports CURLE_OK for an HTTP error reply too, so the status needs its own check.
    if (code != CURLE_OK || status != 200) state.SkipWithError("plain PUT failed");
  }
  finish(state, before);
}

// Four iterations move 1 GiB per benchmark. The plain PUT is registered first and again last, so a
// drift of the machine during the run shows as a difference between its two results.
BENCHMARK(BM_PlainCurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_OssClientPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_OssClientPutComputingDigest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_PlainCurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();

// 1,000 small requests to the local service: through HttpManager on its five pool threads, and
// with libcurl directly on five threads of its own (one handle per request, as the manager does).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/request_headers.h"
#include "net_test_support.h"

namespace {

constexpr int kRequests = 1000;
constexpr int kThreads = 5;

// Members are built in declaration order, so the service runs before the manager and the URL read
// its address. The sign-in in the constructor body comes after all of them.
struct World {
  World() { net_test::signIn(); }
  net_test::LocalService svc;
  HttpManager manager{net_test::optionsFor(*svc)};
  std::string url = svc->apiBaseUrl() + "/_test/echo";
  net_test::WorkerThreads threads;
};

// Both benchmarks share this one instance. Fetching it before the timed loop keeps the service's
// start out of the figures.
World& world() {
  static World w;
  return w;
}

void BM_HttpManager(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    net_test::Signal done;
    for (int i = 0; i < kRequests; ++i) {
      w.manager.http_get(w.url, [&done](const Json::Value&) { done.notify(); },
                         [&done](int, const std::wstring&) { done.notify(); });
    }
    // Success and failure both notify, so a failed request still counts towards the 1,000 awaited
    // here.
    if (!done.waitFor(kRequests, std::chrono::seconds(120))) state.SkipWithError("requests lost");
  }
}

// Returning the full byte count tells libcurl the data was consumed; a smaller number would abort
// the transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_CurlDirect(benchmark::State& state) {
  World& w = world();
  auto lines = headerLines(HeaderSet::kAuthorised, HeaderValues::current());
  const std::string ca = CurlOptions::defaultCaFile();
  for (auto _ : state) {
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
        // 1000 / 5 gives 200 requests per thread. The division must stay exact, or the two
        // benchmarks would send different totals.
        for (int i = 0; i < kRequests / kThreads; ++i) {
          CURL* curl = curl_easy_init();
          curl_slist* list = nullptr;
          for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
          curl_easy_setopt(curl, CURLOPT_URL, w.url.c_str());
          curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
          curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
          // Keeps libcurl from using signals for timeouts, which is required when several threads
          // run transfers.
          curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
          if (curl_easy_perform(curl) != CURLE_OK) ++failures;
          // libcurl does not copy the header list, so it is freed only after the transfer.
          curl_slist_free_all(list);
          curl_easy_cleanup(curl);
        }
      });
    }
    for (auto& worker : workers) worker.join();
    if (failures) state.SkipWithError("requests failed");
  }
}

// The work runs on other threads, so wall time is what counts.
BENCHMARK(BM_HttpManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_CurlDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();

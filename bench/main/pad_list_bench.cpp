// The device list of an account with 5,000 phones (the local service's large mode): the bare
// jsoncpp parse of the reply's bytes, the whole handling (parse, decode on the list thread,
// apply and sort on the UI thread), and the list thread's decode and the UI-thread step alone,
// of a refresh and of a first load. The ratio to the bare parse is reported with the whole and
// with the first load's step.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <chrono>
#include <memory>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "main/pad_list.h"
#include "main/pad_order.h"
#include "service/service.h"

namespace {

constexpr int kPhones = 5000;

// The reply's bytes as the service sends them, fetched once.
const std::string& replyBytes() {
  static const std::string bytes = [] {
    service::Service svc;
    if (!svc.start()) return std::string();
    httplib::SSLClient client("127.0.0.1", svc.port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    client.Put("/_test/main/large", "{\"count\":" + std::to_string(kPhones) + "}", "application/json");
    auto res = client.Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0",
                          httplib::Headers{{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}});
    svc.stop();
    return res ? res->body : std::string();
  }();
  return bytes;
}

double bareParseSeconds = 0;

void BM_BareJsonParse(benchmark::State& state) {
  const std::string& bytes = replyBytes();
  if (bytes.size() < 100000) state.SkipWithError("no large reply from the service");
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    Json::Value value;
    benchmark::DoNotOptimize(parseJsonString(bytes, value));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  bareParseSeconds = total / static_cast<double>(state.iterations());
  state.counters["replyKiB"] = static_cast<double>(bytes.size()) / 1024.0;
}

// The UI-thread step: the decoded reply applied to the tables under their lock, then sorted.
void applyAndSort(DeviceTables& tables, const PadListReply& decoded, PadListBook& book) {
  applyPadList(tables, decoded, book, 10001, 1'800'000'000'000);
  sortPadIds(tables, kSortByName);
}

void BM_ParseAndApply(benchmark::State& state) {
  const std::string& bytes = replyBytes();
  DeviceTables tables;
  PadListBook book;
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    Json::Value value;
    parseJsonString(bytes, value);
    const PadListReply decoded = decodePadList(value);
    applyAndSort(tables, decoded, book);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  if (tables.allPadIds.size() != kPhones + 1) state.SkipWithError("not every phone was listed");
  const double seconds = total / static_cast<double>(state.iterations());
  state.counters["ms"] = seconds * 1000.0;
  if (bareParseSeconds > 0) state.counters["ratioToBareParse"] = seconds / bareParseSeconds;
}

// The list thread's step after the parse: the reply decoded into plain entries.
void BM_ListThreadDecode(benchmark::State& state) {
  Json::Value value;
  parseJsonString(replyBytes(), value);
  for (auto _ : state) benchmark::DoNotOptimize(decodePadList(value));
}

void BM_UiThreadStep(benchmark::State& state) {
  Json::Value value;
  parseJsonString(replyBytes(), value);
  const PadListReply decoded = decodePadList(value);
  DeviceTables tables;
  PadListBook book;
  applyAndSort(tables, decoded, book);  // records exist from an earlier refresh, as in use
  for (auto _ : state) applyAndSort(tables, decoded, book);
}

// The UI-thread step of a first load: the tables empty, the records and book entries made and
// filled on the list thread beforehand (not timed), as the window's refresh does.
void BM_UiThreadFirstLoadStep(benchmark::State& state) {
  Json::Value value;
  parseJsonString(replyBytes(), value);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto tables = std::make_unique<DeviceTables>();
    auto book = std::make_unique<PadListBook>();
    PadListReply decoded = decodePadList(value);
    makeNewRecords(decoded, unrecordedIds(decoded, *tables));
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    applyPadList(*tables, std::move(decoded), *book, 10001, 1'800'000'000'000);
    sortPadIds(*tables, kSortByName);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    if (tables->allPadIds.size() != kPhones + 1) state.SkipWithError("not every phone was listed");
    tables.reset();
    book.reset();
    decoded = PadListReply();
    state.ResumeTiming();
  }
  const double seconds = total / static_cast<double>(state.iterations());
  if (bareParseSeconds > 0) state.counters["ratioToBareParse"] = seconds / bareParseSeconds;
}

BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListThreadDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiThreadStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiThreadFirstLoadStep)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

// The UI-thread time of two batch commands over 450 ticked devices of the local service's large
// fixture: the reboot (walk of the shown list, refusals, pad-code body) and copy IDs (walk of the
// whole list and the text), each against the same body and text built with bare jsoncpp and
// string appends from the ticked devices, in the same run. The ratios are reported with the
// commands.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "main/pad_list.h"
#include "ops/batch_selection.h"
#include "service/service.h"

namespace {

constexpr int kPhones = 450;

// The large list of the first account, decoded and applied as a refresh leaves it, every
// device ticked and shown, none powered off.
struct World {
  DeviceTables tables;
  std::vector<int> shown;
  std::vector<std::string> codes;  // the ticked devices' pad codes, in shown order
  std::vector<int> ids;            // and their ids
  bool ready = false;

  World() {
    service::Service svc;
    if (!svc.start()) return;
    httplib::SSLClient client("127.0.0.1", svc.port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    client.Put("/_test/main/large", "{\"count\":" + std::to_string(kPhones) + "}", "application/json");
    auto res = client.Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0",
                          httplib::Headers{{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}});
    svc.stop();
    if (!res) return;
    Json::Value value;
    parseJsonString(res->body, value);
    PadListBook book;
    applyPadList(tables, decodePadList(value), book, 10001, 1'800'000'000'000);
    for (int id : tables.allPadIds) {
      auto pad = tables.findPad(id);
      if (!pad || pad->equipmentId == 0) continue;
      pad->selected = true;
      pad->status = 1;
      shown.push_back(id);
      codes.push_back(pad->padCode);
      ids.push_back(pad->equipmentId);
    }
    ready = static_cast<int>(shown.size()) >= kPhones;
  }
};

World& world() {
  static World w;
  return w;
}

double seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double bareRebootSeconds = 0;
double bareCopySeconds = 0;

void BM_RebootBodyBareJsoncpp(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    Json::Value body(Json::objectValue);
    Json::Value& codes = body["padCodes"] = Json::Value(Json::arrayValue);
    for (const std::string& code : w.codes) codes.append(code);
    benchmark::DoNotOptimize(jsonToString(body));
    total += seconds(begin);
  }
  bareRebootSeconds = total / static_cast<double>(state.iterations());
}

void BM_RebootCommand(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  double total = 0;
  std::size_t sent = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const batch_ops::Pads pads = batch_ops::selectedPads(w.tables, w.shown);
    if (!batch_ops::refusalFor(batch_ops::Command::Reboot, pads)) {
      const batch_ops::PadCodePlan plan = batch_ops::padCodesPlan(pads);
      sent = pads.size();
      benchmark::DoNotOptimize(plan.body.data());
    }
    total += seconds(begin);
  }
  if (sent != w.codes.size()) state.SkipWithError("not every ticked device was sent");
  const double each = total / static_cast<double>(state.iterations());
  state.counters["ms"] = each * 1000.0;
  if (bareRebootSeconds > 0) state.counters["ratioToBare"] = each / bareRebootSeconds;
}

void BM_CopyIdsBareAppends(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    std::wstring text;
    for (int id : w.ids) {
      const std::wstring digits = std::to_wstring(id);
      text.append(11 - digits.size(), L'0');
      text += digits;
      text += L"\r\n";
    }
    benchmark::DoNotOptimize(text.data());
    total += seconds(begin);
  }
  bareCopySeconds = total / static_cast<double>(state.iterations());
}

void BM_CopyIdsCommand(benchmark::State& state) {
  World& w = world();
  if (!w.ready) state.SkipWithError("the large list did not load");
  double total = 0;
  std::size_t length = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const batch_ops::Pads pads = batch_ops::selectedPads(w.tables, w.shown);
    if (!batch_ops::refusalFor(batch_ops::Command::CopyIds, pads)) {
      const std::wstring text = batch_ops::copyIdsText(w.tables, w.tables.allPadIds);
      length = text.size();
      benchmark::DoNotOptimize(text.data());
    }
    total += seconds(begin);
  }
  if (length != w.ids.size() * 13) state.SkipWithError("the text does not hold every ticked device");
  const double each = total / static_cast<double>(state.iterations());
  state.counters["ms"] = each * 1000.0;
  if (bareCopySeconds > 0) state.counters["ratioToBare"] = each / bareCopySeconds;
}

BENCHMARK(BM_RebootBodyBareJsoncpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebootCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyIdsBareAppends)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyIdsCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();

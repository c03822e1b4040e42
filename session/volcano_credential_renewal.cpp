/*
 * Replaces a refused credential set with one fetch per supplier type and answers the callers
 * waiting for it. renew answers at once, joins the fetch under way, or asks the budget and posts
 * fetch; the outcomes of the request are posted back to the UI thread and end in finish. The
 * fetching flag and waiting list are touched on that thread alone, so they need no lock.
 */
#include "session/volcano_credential_renewal.h"

#include <json/json.h>


#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/thread_registry.h"
#include "session/volcano_preview.h"

namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(nbase::GetClock().Now().time_since_epoch()).count();
}

const std::string& storedToken(bool second) {
  static const std::string kNone;
  auto& common = GlobalData::instance().commonConfig();
  if (!common) return kNone;
  return (second ? common->volcanoCredentials4 : common->volcanoCredentials2).token;
}

}  // namespace

VolcanoCredentialRenewal& VolcanoCredentialRenewal::instance() {
  static VolcanoCredentialRenewal renewal(HttpManager::instance(), AppEnvironment::instance().apiBaseUrl());
  return renewal;
}

VolcanoCredentialRenewal::VolcanoCredentialRenewal(HttpManager& http, std::string apiBase)
    : http_(http), apiBase_(std::move(apiBase)) {}

void VolcanoCredentialRenewal::renew(bool second, const std::string& refusedToken, Done done) {
  Type& type = types_[second];
  // A stream that started before the last renewal stored its set restarts with the new one.
  if (!type.fetching && !refusedToken.empty() && refusedToken != storedToken(second) &&
      !storedToken(second).empty()) {
    // A stream refused with token "A" while "B" is stored is told to restart and costs no fetch.
    // An empty refusedToken does not get here and goes on to a fetch.
    if (done) done(true, std::wstring());
    return;
  }
  // Queued before the budget is asked, so that finish also answers this caller when no renewal is
  // left.
  if (done) type.waiting.push_back(std::move(done));
  if (type.fetching) return;
  const std::optional<std::int64_t> wait = type.budget.next(steadyMs());
  if (!wait) {
    kavo::info("Volcano credentials refused again after {} renewals supplierType={}", RetryBudget::kMaxBurst,
               second ? 4 : 2);
    finish(second, false, L"云手机凭证已失效，请稍后重试");
    return;
  }
  // Set before the delay, so refusals that arrive during the wait join this fetch.
  type.fetching = true;
  kavo::info("Volcano credentials refused, renewing supplierType={} waitMs={}", second ? 4 : 2, *wait);
  nbase::PostDelayedTask(0, [this, second] { fetch(second); }, std::chrono::milliseconds(*wait));
}

void VolcanoCredentialRenewal::fetch(bool second) {
  http_.http_get(
      apiBase_ + (second ? "/volcano/getStsToken?supplierType=4" : "/volcano/getStsToken"),
      [this, second](const Json::Value& reply) {
        const VolcanoPreview::StsReply decoded = VolcanoPreview::decodeStsReply(reply);
        kavo::debug("volcanotoken expire {} tokenLength {}", decoded.expireAts, decoded.credentials.token.size());
        nbase::PostTask(0, [this, second, credentials = decoded.credentials] {
          // A set that is not ready leaves the stored one as it was. Otherwise storing comes
          // before finish, so callers that start again read the new set.
          if (!credentials.ready()) {
            finish(second, false, L"云手机凭证获取失败");
            return;
          }
          VolcanoPreview::storeCredentials(second, credentials);
          finish(second, true, std::wstring());
        });
      },
      [this, second](int, const std::wstring& message) {
        nbase::PostTask(0, [this, second, message] { finish(second, false, message); });
      },
      true, [this, second](int) {
        nbase::PostTask(0, [this, second] { finish(second, false, L"网络异常，请检查网络后重试"); });
      });
}

void VolcanoCredentialRenewal::finish(bool second, bool renewed, const std::wstring& message) {
  Type& type = types_[second];
  // The flag is cleared and the list emptied before the callers run, because one of them may call
  // renew again: it then adds to the empty list, not to the one being walked.
  type.fetching = false;
  std::vector<Done> waiting;
  waiting.swap(type.waiting);
  kavo::info("Volcano credential renewal supplierType={} renewed={} waiting={}", second ? 4 : 2, renewed,
             waiting.size());
  for (auto& done : waiting) done(renewed, message);
}

#pragma once
// Fetches a Volcano credential set again when the phones refuse the one the client holds. The
// service hands out sets that expire (its reply names the time), and a restarted service knows
// none of the old ones: a stream or preview refused for its credentials asks here, and every
// refusal of one wave (all that used the set being replaced) waits for one fetch. Renewals are
// spaced and counted, so a service that keeps refusing ends in a failure instead of a loop.
// UI thread only: the reply is stored on the UI thread before anyone waiting is answered.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HttpManager;

class VolcanoCredentialRenewal {
 public:
  // renewed: a new set is stored; otherwise message is the service's text of the failure.
  using Done = std::function<void(bool renewed, const std::wstring& message)>;

  static VolcanoCredentialRenewal& instance();
  VolcanoCredentialRenewal(HttpManager& http, std::string apiBase);

  // A stream of supplier type "4" (second) or "2" was refused holding refusedToken. When the
  // stored set is already another one the answer comes at once; otherwise it comes with the
  // fetch this refusal starts or joins.
  void renew(bool second, const std::string& refusedToken, Done done);

  // Renewals of a type within kBurstWindowMs before a refusal of the fresh set is a failure.
  static constexpr int kMaxBurst = 3;
  static constexpr std::int64_t kBurstWindowMs = 60000;
  // The wait before a renewal, doubled for each renewal of the burst already made.
  static constexpr std::int64_t kFirstBackOffMs = 500;

 private:
  struct Type {
    bool fetching = false;
    std::vector<Done> waiting;
    std::vector<std::int64_t> recent;  // steady ms of this burst's renewals
  };
  void fetch(bool second);
  void finish(bool second, bool renewed, const std::wstring& message);

  HttpManager& http_;
  std::string apiBase_;
  Type types_[2];
};

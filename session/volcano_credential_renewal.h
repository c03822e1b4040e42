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

#include "session/session_error_policy.h"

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

 private:
  struct Type {
    bool fetching = false;
    std::vector<Done> waiting;
    RetryBudget budget;  // a refusal past it is a failure
  };
  void fetch(bool second);
  void finish(bool second, bool renewed, const std::wstring& message);

  HttpManager& http_;
  std::string apiBase_;
  Type types_[2];
};

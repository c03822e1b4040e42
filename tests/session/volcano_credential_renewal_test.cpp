// Renewing the Volcano credentials against the local service: one fetch per wave of refusals, an
// immediate answer for a stream that held a set already replaced, a box-worthy failure when the
// fetch fails or when fresh sets keep being refused; and the service's side, sets that run out
// and phones that take new sets after an expiry.
#include <memory>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "service/phones/credentials.h"
#include "service/request_log.h"
#include "session/volcano_credential_renewal.h"
#include "tests/support/test_http_manager.h"
#include "tests/vendor/vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool given = false;
  bool renewed = false;
  std::wstring message;
};

class VolcanoCredentialRenewalTest : public VolcanoTest {
 protected:
  void SetUp() override {
    VolcanoTest::SetUp();
    GlobalData::instance().updateUser([](UserInfo& u) {
      u.userId = kUser;
      u.token = "tok-10001-a1b2c3";
    });
    http_ = makeTestHttpManager(service_->service(), "/tmp/kavo-renewal-test");
    service_->service().context().store<service::RequestLog>().clear();
  }
  void TearDown() override {
    http_.reset();
    VolcanoTest::TearDown();
  }

  static std::string stored(bool second) {
    const auto& common = *GlobalData::instance().commonConfig();
    return (second ? common.volcanoCredentials4 : common.volcanoCredentials2).token;
  }
  static int fetches() {
    int count = 0;
    for (const auto& r : service_->service().context().store<service::RequestLog>().all()) {
      if (r.path == "/quenvar/api/volcano/getStsToken") ++count;
    }
    return count;
  }
  VolcanoCredentialRenewal::Done record(Answer* answer) {
    return [answer](bool renewed, const std::wstring& message) {
      answer->given = true;
      answer->renewed = renewed;
      answer->message = message;
    };
  }

  std::unique_ptr<HttpManager> http_;
};

TEST_F(VolcanoCredentialRenewalTest, OneFetchPerWaveAndAStaleSetIsAnsweredAtOnce) {
  VolcanoCredentialRenewal renewal(*http_, service_->service().apiBaseUrl());
  const std::string refused = stored(false);
  const std::string other = stored(true);
  Answer first, second, stale;
  renewal.renew(false, refused, record(&first));
  renewal.renew(false, refused, record(&second));
  ASSERT_TRUE(runUntil([&] { return first.given && second.given; }));
  EXPECT_TRUE(first.renewed && second.renewed);
  EXPECT_EQ(fetches(), 1) << "the refusals of one wave share one fetch";
  EXPECT_NE(stored(false), refused);
  EXPECT_EQ(stored(true), other) << "the other type's set stays";

  // A stream that started before the renewal restarts with the stored set, without a fetch.
  renewal.renew(false, refused, record(&stale));
  EXPECT_TRUE(stale.given && stale.renewed);
  EXPECT_EQ(fetches(), 1);
}

TEST_F(VolcanoCredentialRenewalTest, FreshSetsRefusedAgainEndInAFailureNotALoop) {
  VolcanoCredentialRenewal renewal(*http_, service_->service().apiBaseUrl());
  for (int round = 0; round < RetryBudget::kMaxBurst; ++round) {
    Answer answer;
    renewal.renew(true, stored(true), record(&answer));
    // Later rounds wait their back-off on the hand clock.
    advance(std::chrono::milliseconds(RetryBudget::kFirstBackOffMs << round));
    ASSERT_TRUE(runUntil([&] { return answer.given; })) << "round " << round;
    EXPECT_TRUE(answer.renewed);
  }
  EXPECT_EQ(fetches(), RetryBudget::kMaxBurst);
  Answer refusedAgain;
  renewal.renew(true, stored(true), record(&refusedAgain));
  ASSERT_TRUE(runUntil([&] { return refusedAgain.given; }));
  EXPECT_FALSE(refusedAgain.renewed);
  EXPECT_FALSE(refusedAgain.message.empty());
  EXPECT_EQ(fetches(), RetryBudget::kMaxBurst);

  // Once the burst is over, a refusal is renewed again.
  advance(std::chrono::milliseconds(RetryBudget::kBurstWindowMs + 1000));
  Answer later;
  renewal.renew(true, stored(true), record(&later));
  ASSERT_TRUE(runUntil([&] { return later.given; }));
  EXPECT_TRUE(later.renewed);
}

TEST_F(VolcanoCredentialRenewalTest, AFetchThatFailsAnswersEveryoneWaitingWithTheFailure) {
  VolcanoCredentialRenewal unreachable(*http_, "https://127.0.0.1:1/quenvar/api");
  const std::string before = stored(false);
  Answer a, b;
  unreachable.renew(false, before, record(&a));
  unreachable.renew(false, before, record(&b));
  ASSERT_TRUE(runUntil([&] { return a.given && b.given; }, 20s));
  EXPECT_FALSE(a.renewed || b.renewed);
  EXPECT_FALSE(a.message.empty());
  EXPECT_EQ(stored(false), before) << "a failed fetch keeps the set there was";
}

// The service's side: a set works until its life ends, then the phones refuse it, and a phone
// whose tokens were expired takes a set issued afterwards.
TEST_F(VolcanoCredentialRenewalTest, TheServiceRefusesARunOutSetAndTakesALaterOne) {
  auto& store = service_->service().context().store<service::phones::Credentials>();
  store.setVolcanoSetLife(1s);
  const auto shortLived = store.issueVolcanoSet(kUser, "2");
  store.setVolcanoSetLife(12h);
  ASSERT_TRUE(store.volcanoUserFor(shortLived.token, "2"));
  EXPECT_TRUE(store.volcanoExpiry(shortLived.token).has_value());
  EXPECT_TRUE(runUntil([&] { return !store.volcanoUserFor(shortLived.token, "2"); }, 5s))
      << "a set past its life still opens the phones";

  const auto before = store.issueVolcanoSet(kUser, "2");
  store.expireForPad(kPad2);
  EXPECT_TRUE(store.expiredForPad(kPad2, before.token));
  const auto after = store.issueVolcanoSet(kUser, "2");
  EXPECT_FALSE(store.expiredForPad(kPad2, after.token)) << "the phone refuses a set issued after its expiry";
  issueCredentials();
}

}  // namespace
}  // namespace volcano_test

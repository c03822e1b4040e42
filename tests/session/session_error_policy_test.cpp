// One answer per kind of session error, whichever backend reports it: the codes each library
// reports fall into the kinds, and each kind says what the card shows, what is tried again by
// itself and what ends in a box. The bound on what is tried again is a budget of spaced tries.
#include <gtest/gtest.h>

#include "session/session_error_policy.h"

namespace {

using Kind = SessionErrorKind;
using Backend = SessionBackend;

TEST(SessionErrorPolicy, EachLibrarysCodesFallIntoTheirKind) {
  struct Case {
    Backend backend;
    int code;
    Kind kind;
  };
  const Case cases[] = {
      // The account's session limit, whichever library reports it.
      {Backend::volcano, 196613, Kind::refused},
      {Backend::baidu, 196646, Kind::refused},
      {Backend::baidu, 196809, Kind::refused},
      {Backend::qiracore, 21001004, Kind::refused},
      {Backend::qiracore, -1004, Kind::refused},
      // Credentials or tokens the phones no longer take.
      {Backend::volcano, 30008001, Kind::credentials},
      {Backend::baidu, 196621, Kind::credentials},
      {Backend::qiracore, 196609, Kind::credentials},
      // The link gone after the library's own reconnecting.
      {Backend::volcano, 30008010, Kind::lost},
      {Backend::baidu, 262254, Kind::lost},
      {Backend::qiracore, 196610, Kind::lost},
      {Backend::qiracore, -2, Kind::lost},
      // Ended by the service.
      {Backend::volcano, 30008003, Kind::closed},
      {Backend::volcano, 30008009, Kind::closed},
      {Backend::baidu, 196614, Kind::closed},
      {Backend::baidu, 196626, Kind::closed},
      {Backend::qiracore, 196614, Kind::closed},
      {Backend::qiracore, -3, Kind::closed},
      // Anything else, and one library's code read by another.
      {Backend::volcano, 30008007, Kind::failed},
      {Backend::volcano, 196621, Kind::failed},
      {Backend::baidu, 30008001, Kind::failed},
      {Backend::qiracore, -1, Kind::failed},
      {Backend::qiracore, 0, Kind::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "backend " << static_cast<int>(c.backend) << " code " << c.code);
    EXPECT_EQ(sessionErrorKind(c.backend, c.code), c.kind);
    EXPECT_EQ(sessionErrorPolicy(c.backend, c.code).kind, c.kind);
  }
}

TEST(SessionErrorPolicy, OnlyRefusedCredentialsAreTriedAgainAndOnlyThenDoesTheCardSayPlaying) {
  struct Case {
    Kind kind;
    SessionRetry retry;
    SessionBox box;
    bool cardSaysPlaying;
  };
  const Case cases[] = {
      {Kind::refused, SessionRetry::none, SessionBox::offersRetry, false},
      {Kind::credentials, SessionRetry::renewAndRestart, SessionBox::none, true},
      {Kind::lost, SessionRetry::none, SessionBox::closesWindow, false},
      {Kind::closed, SessionRetry::none, SessionBox::closesWindow, false},
      {Kind::failed, SessionRetry::none, SessionBox::closesWindow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const SessionErrorPolicy& policy = sessionErrorPolicy(c.kind);
    EXPECT_EQ(policy.kind, c.kind);
    EXPECT_EQ(policy.retry, c.retry);
    EXPECT_EQ(policy.box, c.box);
    EXPECT_EQ(policy.cardSaysPlaying, c.cardSaysPlaying);
  }
}

TEST(SessionErrorPolicy, ABudgetSpacesItsTriesAndRefusesOnePastTheBurst) {
  RetryBudget budget;
  EXPECT_EQ(budget.next(1000), 0);
  EXPECT_EQ(budget.next(1100), RetryBudget::kFirstBackOffMs);
  EXPECT_EQ(budget.next(1200), 2 * RetryBudget::kFirstBackOffMs);
  EXPECT_EQ(budget.next(1300), std::nullopt) << "a fourth try within the burst";
  // Refused once, the burst starts over.
  EXPECT_EQ(budget.next(1400), 0);

  RetryBudget spaced;
  EXPECT_EQ(spaced.next(0), 0);
  EXPECT_EQ(spaced.next(10), RetryBudget::kFirstBackOffMs);
  // Tries older than the burst's window no longer count.
  EXPECT_EQ(spaced.next(RetryBudget::kBurstWindowMs + RetryBudget::kFirstBackOffMs + 11), 0);
}

}  // namespace

#pragma once
// Reply callbacks of the account windows run on HTTP workers, where a window may be in the
// middle of being destroyed. They only post to the UI thread; the check that the window lives
// and every access to it happen there, on one thread.
#include "platform/base/callback.h"
#include "platform/base/thread_registry.h"

namespace login_ui {

// Made on the UI thread for owner: a callable for any thread that posts f with its arguments
// (copied) to the UI thread, where f runs only while owner lives.
template <typename F>
auto postToUi(const nbase::SupportWeakCallback& owner, F f) {
  auto bound = owner.ToWeakCallback(std::move(f));
  return [bound](const auto&... args) { nbase::PostTask(0, [bound, args...] { bound(args...); }); };
}

}  // namespace login_ui

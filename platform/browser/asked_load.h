#pragma once
// The load a view was asked for, followed until it settles: its page commits, it fails for good
// or it turns into a download. WebKit at times loses a load: one of two asked in the same turn,
// one cancelled with nothing after it, or one retried with a newly trusted certificate that still
// meets the old refusal. So loads start on the main loop's next turn, the last one asked in a
// turn winning, and a lost load is asked again on a later turn, a few times at most. UI thread
// only.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace nim_comp::asked_load {

// Asks the view for the address on the next turn, in place of anything it loads by then.
void Load(WebKitWebView* view, const std::string& uri);
// A page committed, a failure was reported or a download began: the load that ran is done.
void Settled(WebKitWebView* view);
// A load of `uri` ended without its page and may succeed if asked again: it is asked again on a
// later turn, unless the view is loading something else by then. False when the view's retries
// are used up, so the failure is final.
bool RetryLater(WebKitWebView* view, const std::string& uri);
// A load was cancelled: a load asked for and not settled is asked again as by RetryLater.
void Cancelled(WebKitWebView* view);

}  // namespace nim_comp::asked_load

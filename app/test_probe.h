#pragma once
// Lets the journeys ask the running client where its windows and controls are, so that they
// click a control by its skin name rather than by pixel offsets. Only builds made for tests
// carry it, and only a process started with KAVO_TEST_PROBE_SOCKET answers; elsewhere both
// calls do nothing.
//
// The socket takes one JSON line per connection and answers one JSON line, about windows whose
// due layouts (and what those post) have run, so that a click lands where the answer says:
//   {"op": "windows"}  every top-level window, top of the stacking order first:
//                      [{"title", "class", "x", "y", "w", "h", "visible", "enabled"}]
//   {"op": "controls", "window": TITLE or CLASS, "name": NAME, "within": PARENT}  every control
//                      of that name in each matching window (inside the controls named PARENT
//                      when given): [{"window", "class", "x", "y", "w", "h" (screen,
//                      where it lies after scrolling), "shown" and "shownX", "shownY",
//                      "shownW", "shownH" (the part that shows, clipped by its ancestors),
//                      "takesClick" (a click at the centre of that part reaches it:
//                      neither its window nor another of the client's windows lies over it), "enabled",
//                      "text", "dataId", "selected"}]
namespace app {

void startTestProbe();
void stopTestProbe();

}  // namespace app

// Test programs draw through Mesa's software renderer, which by default starts a rasteriser
// thread per core for every GL context and wakes them all for each frame. Tests run many at once
// and draw small pictures, so on eight cores those threads only contend for the cores the other
// tests need: the drawing is done on the thread that asks for it. Set before main, it reaches the
// programs a test starts too (the client of a journey, a browser engine's processes); a value
// set outside is kept.
#include <stdlib.h>

namespace {

struct SoftwareGlOnCaller {
  SoftwareGlOnCaller() { setenv("LP_NUM_THREADS", "0", 0); }
} softwareGlOnCaller;

}  // namespace

#pragma once
// The process's shutdown as the API manager sees it. Once it has begun, requests not yet
// started are dropped and transfers under way are aborted, so that the workers end within a
// second or so whatever the server does; requests of a manager made to outlast it (the close
// event, with time-outs of its own) still go out. Any thread.
namespace net_shutdown {

void begin();
bool underWay();
// Tests that shut down and then go on in the same process.
void resetForTesting();

}  // namespace net_shutdown

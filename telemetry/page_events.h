#pragma once
// The program's fixed page events "ON_PC_START", "ON_PC_CLOSE", "ON_PC_WINDOW_OPEN",
// "ON_PC_WINDOW_CLOSE" and "ON_PC_WINDOW_ENTER": only "userId" and "clientType" while there is
// a user, no public properties, and the function point is left alone. They live here rather
// than on HttpManager so that the transport does not depend on telemetry.
class TelemetryPost;

void reportPcStart(TelemetryPost& post);
void reportPcClose(TelemetryPost& post);
void reportWindowOpen(TelemetryPost& post);
void reportWindowClose(TelemetryPost& post);
// Sent like the others, without waiting: a slow telemetry host must not hold up the UI thread.
void reportWindowEnter(TelemetryPost& post);

// The same through TelemetryPost::instance().
void reportPcStart();
void reportPcClose();
void reportWindowOpen();
void reportWindowClose();
void reportWindowEnter();

#include "app/misc_thread.h"

#include "platform/base/thread_registry.h"

void MiscThread::Init() { nbase::RegisterThread(id_); }

void MiscThread::Cleanup() { nbase::UnregisterThread(); }

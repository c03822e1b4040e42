/*
 * Registers the worker's id in Init and unregisters the thread in Cleanup.
 */
#include "app/misc_thread.h"

#include "core/signal_stack.h"
#include "platform/base/thread_registry.h"

void MiscThread::Init() {
  utils::ensureSignalStack();
  nbase::RegisterThread(id_);
}

void MiscThread::Cleanup() { nbase::UnregisterThread(); }

/*
 * Installs the spdlog default logger of the process and takes it down again. init tries an
 * asynchronous daily-file logger, then a synchronous one on the same file, then one that discards
 * everything; a flag file skips the first attempt. In async mode a maintenance thread samples the
 * queue depth and flushes at intervals. shutdown stops that thread, drains the queue, appends a
 * closing record through a fresh synchronous logger and leaves a discarding default logger behind.
 * Each manager does its init and its shutdown once, and prepareAsyncQueue helps only if it is
 * called before init.
 */
#include "core/log_manager.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>

#include "core/debug_output.h"
#include "core/signal_stack.h"

using kavo::debugOutput;

namespace {

// A steady clock, so that changes of the wall clock do not disturb the report interval in
// onBackendError.
std::uint64_t tickCountMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::shared_ptr<spdlog::details::thread_pool> makeThreadPool() {
  // The callback runs on each writer thread as it starts, before it takes messages.
  return std::make_shared<spdlog::details::thread_pool>(LogManager::kQueueCapacity, LogManager::kWriterThreads,
                                                        [] { utils::ensureSignalStack(); });
}

// The queue prepareAsyncQueue lays out, until a start of logging takes it; under its lock.
std::mutex g_preparedLock;
std::future<std::shared_ptr<spdlog::details::thread_pool>> g_prepared;

// The prepared queue, waited for; empty when none was prepared. Rethrows what laying it out threw.
std::shared_ptr<spdlog::details::thread_pool> takePreparedQueue() {
  std::future<std::shared_ptr<spdlog::details::thread_pool>> prepared;
  {
    // The future is moved out under the lock but waited for outside it, so a slow layout does not
    // block other users of the lock. A second taker finds an invalid future and gets null.
    std::lock_guard<std::mutex> guard(g_preparedLock);
    prepared = std::move(g_prepared);
  }
  return prepared.valid() ? prepared.get() : nullptr;
}

bool flagFilePresent(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A missing path, a directory and a failed query all count as "no flag"; the error_code overload
  // keeps the query from throwing.
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

LogManager::~LogManager() { shutdown(); }

// An existing manager is kept, and its init returns at once if it already ran. If allocation
// fails, owner stays empty and the reason goes to the debugger output.
void LogManager::create(std::unique_ptr<LogManager>& owner, const std::filesystem::path& logsDir) noexcept {
  try {
    if (!owner) owner = std::make_unique<LogManager>();
  } catch (const std::exception& e) {
    debugOutput("RazavarIreva log manager allocation failed: ", e.what());
    return;
  } catch (...) {
    debugOutput("RazavarIreva log manager allocation failed: unknown exception");
    return;
  }
  owner->init(logsDir);
}

const char* LogManager::modeName(LogMode mode) {
  switch (mode) {
    case LogMode::async:
      return "async";
    case LogMode::sync:
      return "sync";
    case LogMode::null:
      return "null";
    default:
      return "none";
  }
}

void LogManager::prepareAsyncQueue() noexcept {
  try {
    std::lock_guard<std::mutex> guard(g_preparedLock);
    // A repeated call keeps the queue already prepared. std::launch::async forces a separate
    // thread; a deferred task would put the work back on the thread that calls get().
    if (!g_prepared.valid()) g_prepared = std::async(std::launch::async, makeThreadPool);
  } catch (...) {
    // No thread to spare: the start of logging lays the queue out itself.
  }
}

// Joins as text and adds a separator only where the folder does not already end in one: "logs/"
// and "a.log" give "logs/a.log". An empty folder gives the bare file name.
std::filesystem::path LogManager::joinPath(const std::filesystem::path& folder, const std::string& fileName) {
  const std::string text = folder.string();
  if (text.empty()) return fileName;
  const char last = text.back();
  if (last == '/' || last == '\\') return text + fileName;
  return text + std::string(1, std::filesystem::path::preferred_separator) + fileName;
}

bool LogManager::envFlag(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return false;
  std::string value(raw);
  // Values of 16 characters or more are treated as unset, like an empty one.
  if (value.empty() || value.size() >= 16) return false;
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

// A null text stands for an exception that is not a std::exception. The result has no line breaks,
// so it fits into a single log line.
std::string LogManager::describeFailure(const char* exceptionText) noexcept {
  try {
    return sanitizeLogText(exceptionText ? exceptionText : "unknown exception");
  } catch (...) {
    return {};
  }
}

void LogManager::reportFileLoggingDisabled(const std::string& reason, const std::string& failure) noexcept {
  try {
    std::string detail = reason.empty() ? "unknown" : reason;
    if (!failure.empty()) detail += " failure=" + failure;
    debugOutput("RazavarIreva file logging disabled reason=", detail.c_str());
  } catch (...) {
    // Building the detail text can throw; this literal needs no allocation.
    debugOutput("RazavarIreva file logging disabled reason=unknown");
  }
}

void LogManager::shutdownLibrary() noexcept {
  try {
    spdlog::shutdown();
  } catch (const std::exception& e) {
    debugOutput("RazavarIreva logging shutdown failed: ", e.what());
  } catch (...) {
    debugOutput("RazavarIreva logging shutdown failed: unknown exception");
  }
}

void LogManager::init(const std::filesystem::path& logsDir) noexcept {
  // Also true after a start that ended with the null logger, so a failed start is not tried again.
  if (initialised_) return;
  try {
    logFilePath_ = joinPath(logsDir, kFileNamePattern);
    const bool forced = flagFilePresent(joinPath(logsDir, kForceSyncFlagName));
    const bool simulate = envFlag(kFailAsyncEnvName);
    std::string syncFailure;
    if (forced) {
      if (!initSync("force-sync-flag", "", false, syncFailure)) {
        installNullLogger("forced-sync-init-failed", syncFailure);
      }
    } else {
      std::string asyncFailure;
      if (!initAsync(simulate, asyncFailure)) {
        // The retry needs this reset: the failed attempt may already have registered kLoggerName,
        // and spdlog throws when a name is registered twice.
        resetAfterAsyncFailure();
        if (!initSync("async-init-failed", asyncFailure, simulate, syncFailure)) {
          installNullLogger("async-and-sync-init-failed", syncFailure);
        }
      }
    }
  } catch (const std::exception& e) {
    installNullLogger("log-manager-init-exception", e.what());
  } catch (...) {
    installNullLogger("log-manager-init-exception", "unknown exception");
  }
  // A queue prepared for a start that did not take it goes now, with its writer thread.
  try {
    // After a successful async start the queue is already taken and this does nothing. Otherwise
    // dropping the returned pointer destroys the pool, and an exception from laying it out is
    // swallowed.
    takePreparedQueue();
  } catch (...) {
  }
  initialised_ = true;
}

// For async the library's thread pool must be set before this call, as the logger is bound to it
// here. The name must not be registered at the time, or register_logger throws.
std::shared_ptr<spdlog::logger> LogManager::createFileLogger(bool async) {
  // Both modes write the same daily file: rotation at 00:00, appended, old files kept.
  auto sink = std::make_shared<spdlog::sinks::daily_file_format_sink_mt>(logFilePath_.string(), 0, 0, false, 0);
  std::shared_ptr<spdlog::logger> logger;
  if (async) {
    // With the block policy a full queue makes the logging thread wait for room, so no message is
    // dropped.
    logger = std::make_shared<spdlog::async_logger>(kLoggerName, std::move(sink), spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::block);
  } else {
    logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
  }
  spdlog::register_logger(logger);
  return logger;
}

void LogManager::configureLogger(spdlog::logger& logger) {
  logger.set_level(spdlog::level::debug);
  logger.flush_on(spdlog::level::err);
  std::shared_ptr<LogErrorState> state = errorState_;
  // The handler shares ownership of the error state, so it stays usable for as long as something
  // holds the logger, even after the manager is gone.
  logger.set_error_handler([state](const std::string& text) { onBackendError(*state, text, tickCountMs()); });
}

bool LogManager::initAsync(bool simulate, std::string& failureText) {
  try {
    // Thrown before anything is built, so the fallback can be exercised through the environment
    // variable.
    if (simulate) throw std::runtime_error("simulated async log initialization failure");
    std::shared_ptr<spdlog::details::thread_pool> pool = takePreparedQueue();
    // A failure while the prepared queue was laid out is rethrown by the take and ends as an async
    // failure like the others.
    spdlog::details::registry::instance().set_tp(pool ? std::move(pool) : makeThreadPool());
    auto logger = createFileLogger(true);
    configureLogger(*logger);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::debug);
    // The logger and pool members are set before the maintenance thread starts, because its loop
    // reads them without a lock.
    logger_ = logger;
    threadPool_ = spdlog::thread_pool();
    mode_ = LogMode::async;
    startMaintenanceThread();
    logger_->info(
        "RazavarIreva logging initialized mode=async reason=default queueCapacity={} writerThreads={} "
        "maintenanceThreads=1 queueSampleIntervalMs={} flushIntervalMs={} overflowPolicy=block",
        kQueueCapacity, kWriterThreads, kQueueSampleIntervalMs, kFlushIntervalMs);
    return true;
  } catch (const std::exception& e) {
    failureText = describeFailure(e.what());
  } catch (...) {
    failureText = describeFailure(nullptr);
  }
  return false;
}

// asyncFailure and simulated only feed the start-up line. No thread pool is recorded here, so
// sampleQueue reports 0 in this mode, and no maintenance thread runs.
bool LogManager::initSync(const std::string& reason, const std::string& asyncFailure, bool simulated,
                          std::string& failureText) {
  try {
    auto logger = createFileLogger(false);
    configureLogger(*logger);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::debug);
    logger_ = logger;
    mode_ = LogMode::sync;
    logger_->info("RazavarIreva logging initialized mode=sync reason={} simulated={} asyncFailure={}", reason,
                  simulated, asyncFailure.empty() ? std::string("none") : asyncFailure);
    return true;
  } catch (const std::exception& e) {
    failureText = describeFailure(e.what());
  } catch (...) {
    failureText = describeFailure(nullptr);
  }
  return false;
}

void LogManager::resetAfterAsyncFailure() {
  // The thread must be joined before logger_ is reset, since it may be flushing or warning through
  // it.
  stopMaintenanceThread();
  logger_.reset();
  threadPool_.reset();
  mode_ = LogMode::none;
  shutdownLibrary();
}

void LogManager::installNullLogger(const std::string& reason, const std::string& failure) {
  stopMaintenanceThread();
  logger_.reset();
  threadPool_.reset();
  shutdownLibrary();
  try {
    auto logger = std::make_shared<spdlog::logger>("razavarireva-null", std::make_shared<spdlog::sinks::null_sink_st>());
    spdlog::set_default_logger(logger);
    logger_ = logger;
  } catch (...) {
  }
  // Set even if the discarding logger could not be created; logger_ is then empty, which is why
  // its users test it first.
  mode_ = LogMode::null;
  reportFileLoggingDisabled(reason, failure);
}

// The library's shutdown leaves no default logger, so code that calls spdlog's default logger
// directly would have nothing to call without this one.
void LogManager::installPostShutdownLogger() noexcept {
  try {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("razavarireva-post-shutdown", std::make_shared<spdlog::sinks::null_sink_st>()));
  } catch (...) {
  }
}

void LogManager::startMaintenanceThread() {
  {
    std::lock_guard<std::mutex> lock(maintenanceMutex_);
    // Cleared before the thread starts; a stop left over from an earlier run would end the loop at
    // once.
    stopRequested_ = false;
  }
  maintenanceThread_ = std::thread([this] {
    utils::ensureSignalStack();
    maintenanceLoop();
  });
}

void LogManager::stopMaintenanceThread() noexcept {
  {
    std::lock_guard<std::mutex> lock(maintenanceMutex_);
    // Changed under the mutex so that the request cannot slip in between the loop's test and its
    // wait and go unnoticed for a whole interval.
    stopRequested_ = true;
  }
  maintenanceCv_.notify_all();
  try {
    // Not joinable when no thread was started, so this can be called in any mode.
    if (maintenanceThread_.joinable()) maintenanceThread_.join();
  } catch (...) {
    debugOutput("RazavarIreva logging maintenance thread join failed");
  }
}

// Exceptions are caught here because one that left the thread would terminate the process; after
// one, sampling and periodic flushing stop while logging goes on.
void LogManager::maintenanceLoop() noexcept {
  try {
    std::uint64_t ticks = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(maintenanceMutex_);
        // The predicate keeps spurious wake-ups from counting as ticks and lets a stop request end
        // the wait early.
        maintenanceCv_.wait_for(lock, std::chrono::milliseconds(kQueueSampleIntervalMs),
                                [this] { return stopRequested_; });
        if (stopRequested_) return;
      }
      sampleQueue(true);
      ++ticks;
      // Time is counted in ticks: with intervals of, say, 1000 and 5000 ms, every fifth tick
      // flushes. The flush interval should be a multiple of the sample interval, or flushes come
      // less often than it says.
      if ((ticks * kQueueSampleIntervalMs) % kFlushIntervalMs == 0 && logger_) logger_->flush();
    }
  } catch (const std::exception& e) {
    debugOutput("RazavarIreva logging maintenance thread failed: ", e.what());
  } catch (...) {
    debugOutput("RazavarIreva logging maintenance thread failed: unknown exception");
  }
}

std::uint64_t LogManager::sampleQueue(bool checkMarks) noexcept {
  try {
    // The pool is held weakly, so the manager does not prolong its life; locking keeps it alive
    // for this one reading.
    auto pool = threadPool_.lock();
    if (!pool) return 0;
    const std::uint64_t depth = pool->queue_size();
    recordQueueDepth(depth, checkMarks);
    return depth;
  } catch (...) {
    return 0;
  }
}

void LogManager::recordQueueDepth(std::uint64_t depth, bool checkMarks) {
  std::lock_guard<std::mutex> lock(depthMutex_);
  maxQueueDepth_ = std::max(maxQueueDepth_, depth);
  // The sample taken at shutdown updates the maximum but raises no warnings.
  if (!checkMarks) return;
  checkQueueThreshold(depth, 25, crossed25_);
  checkQueueThreshold(depth, 50, crossed50_);
  checkQueueThreshold(depth, 75, crossed75_);
}

void LogManager::checkQueueThreshold(std::uint64_t depth, int percent, bool& flag) {
  // Multiplying both sides avoids rounding: with a capacity of 1000 the 25 percent mark is reached
  // at depth 250. The flag limits each mark to one warning, and a jump past several marks logs one
  // for each.
  if (flag || depth * 100 < static_cast<std::uint64_t>(percent) * kQueueCapacity || !logger_) return;
  flag = true;
  logger_->warn("RazavarIreva async log queue threshold crossed thresholdPercent={} queueDepth={} queueCapacity={}",
                percent, depth, kQueueCapacity);
}

void LogManager::shutdown() noexcept {
  // The destructor calls this too, so an explicit shutdown followed by destruction does the work
  // once.
  if (!initialised_ || shutdownStarted_) return;
  shutdownStarted_ = true;
  stopMaintenanceThread();
  // Read before the line below is queued, so the depth does not include it.
  const std::uint64_t depthAtStop = sampleQueue(false);
  const LogMode mode = mode_;
  const bool fileMode = mode == LogMode::async || mode == LogMode::sync;
  try {
    if (logger_ && fileMode) {
      const auto [errorCount, lastError] = errorSnapshot(*errorState_);
      std::uint64_t maxDepth;
      {
        std::lock_guard<std::mutex> lock(depthMutex_);
        maxDepth = maxQueueDepth_;
      }
      logger_->info(
          "RazavarIreva logging shutdown begin mode={} queueCapacity={} queueDepthAtStop={} maxQueueDepth={} "
          "backendErrorCount={}",
          modeName(mode), mode == LogMode::async ? kQueueCapacity : 0, depthAtStop, maxDepth, errorCount);
      logger_->flush();
    }
  } catch (...) {
  }
  const auto started = std::chrono::steady_clock::now();
  releaseLoggerAndShutdownLibrary();
  const auto elapsedMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (fileMode) writeShutdownRecord(mode, elapsedMs);
  // Must come after the shutdown record, whose own library shutdown would drop this logger again.
  installPostShutdownLogger();
}

// No other code may keep a lasting reference to the logger: the wait below has no time limit and
// goes on until logger_ is the sole owner.
void LogManager::releaseLoggerAndShutdownLibrary() noexcept {
  try {
    // Without a default logger new log calls return at once. Calls already under way, and the
    // messages still queued, hold the logger; once ours is the only reference left the queue is
    // drained, and the library's shutdown destroys the thread pool here, joining its writer,
    // instead of on whichever logging thread happens to drop the pool last.
    spdlog::drop_all();
    while (logger_ && logger_.use_count() > 1) std::this_thread::yield();
  } catch (...) {
  }
  shutdownLibrary();
  // Taking and dropping one more reference orders every other holder's release before the
  // destruction below.
  { const std::shared_ptr<spdlog::logger> last = logger_; }
  logger_.reset();
  threadPool_.reset();
}

// Runs after the library was shut down, which freed the logger name for a new registration. The
// file is opened for appending, so the record follows the drained messages.
void LogManager::writeShutdownRecord(LogMode mode, std::uint64_t elapsedMs) noexcept {
  try {
    // Not made the default logger: threads still logging must not add lines after this record.
    auto logger = createFileLogger(false);
    configureLogger(*logger);
    const auto [errorCount, lastError] = errorSnapshot(*errorState_);
    std::uint64_t maxDepth;
    {
      std::lock_guard<std::mutex> lock(depthMutex_);
      maxDepth = maxQueueDepth_;
    }
    // Rounded down: a maximum of 333 in a queue of 1000 gives 33.
    const std::uint64_t maxPercent = mode == LogMode::async ? maxDepth * 100 / kQueueCapacity : 0;
    logger->info(
        "RazavarIreva logging shutdown completed mode={} elapsedMs={} maxQueueDepth={} maxQueuePercent={} "
        "backendErrorCount={} lastBackendError={}",
        modeName(mode), elapsedMs, maxDepth, maxPercent, errorCount, lastError.empty() ? "none" : lastError);
    logger->flush();
    // Our reference goes first, so that the library's shutdown releases the last one and closes
    // the file.
    logger.reset();
    shutdownLibrary();
  } catch (const std::exception& e) {
    debugOutput("RazavarIreva logging shutdown completion record failed: ", e.what());
    // The logger may have been registered before the failure, so the library is shut down on this
    // path as well.
    shutdownLibrary();
  } catch (...) {
    debugOutput("RazavarIreva logging shutdown completion record failed: unknown exception");
    shutdownLibrary();
  }
}


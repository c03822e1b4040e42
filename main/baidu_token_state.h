#pragma once
// The main window's Baidu token state: the preview-token book of the UI thread, and what the
// token replies (HTTP workers) and the sync start tasks (video threads) share with the window.
// The shared part is held by shared pointer, so work still under way on a worker finds it
// after the window is gone; every step that reaches the window is posted to the UI thread
// bound to its flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class MainForm;
class PadControlBD;
class PadInfo;

// Preview tokens: UI thread only.
struct BaiduPreviewBook {
  std::unordered_set<int> m_baiduPendingPreviewIds;
  std::unordered_set<int> m_baiduInFlightPreviewIds;
  std::unordered_map<int, std::string> m_baiduPreviewRequestIds;
  std::unordered_map<int, std::int32_t> m_baiduPreviewRetryCounts;
  bool m_baiduPreviewFlushScheduled = false;
  // The next batch is the first after the preview session list made Baidu cards.
  bool m_baiduInitialPreviewBatch = false;
};

struct BaiduTokenShared {
  std::weak_ptr<void> alive;  // the window's flag
  MainForm* form = nullptr;   // reached only by steps posted to the UI thread under alive
  // The device-list refresh-busy flag, shared with the refresh.
  std::shared_ptr<std::atomic<bool>> refreshBusy;

  std::mutex m_baiduPrewarmMutex;
  std::unordered_set<std::string> m_baiduPrewarmInFlight;  // under m_baiduPrewarmMutex

  // Baidu group sync: every start and stop moves the generation; work of an older run gives up.
  std::atomic<std::int64_t> baiduSyncGeneration{0};
  std::atomic<std::int32_t> baiduPendingStartCount{0};
  std::mutex baiduSyncTargetMutex;
  std::unordered_map<std::string, int> baiduSyncPendingTokens;  // pad code -> id, under the mutex
  std::int64_t baiduSyncPendingGeneration = 0;                  // under the mutex
};

// One follower device of a Baidu group sync to start.
struct SyncStartTarget {
  std::int32_t equipmentId = 0;
  std::string padCode;
  std::shared_ptr<PadInfo> padInfo;
  std::shared_ptr<PadControlBD> session;
  bool reuseToken = false;  // the record already holds a valid token
  bool visible = false;     // its card is in the grid's visible range (the stop uses it)
};

// The counts the tasks of one sync start, prepare or claim share; the task that takes
// remainingBuckets from 1 to 0 writes the summary.
struct SyncTaskCounts {
  explicit SyncTaskCounts(int buckets) : remainingBuckets(buckets) {}
  std::atomic<int> remainingBuckets;
  std::atomic<int> done{0};    // started or prepared
  std::atomic<int> reused{0};  // reused-started (prepare)
};

struct SyncTask {
  std::shared_ptr<BaiduTokenShared> shared;
  std::int64_t generation = 0;
  std::string source;
  std::vector<SyncStartTarget> targets;
  std::shared_ptr<SyncTaskCounts> counts;
  std::int64_t startMs = 0;
};

// One "/pcPadManage/getSingleToken" batch of the preview tokens or the control prewarm.
struct BaiduTokenRequest {
  std::string requestId;
  bool preview = false;
  std::size_t instanceCount = 0;  // the pad codes given, sent in "instanceCodeList"
  std::int64_t startMs = 0;
  std::vector<std::string> codes;  // those with a listed device
  std::vector<int> ids;
  std::unordered_map<std::string, int> padToId;
  std::unordered_map<int, std::string> idToPad;
  // UI thread, bound to the window: (applied ids, reason).
  std::function<void(const std::vector<int>&, const std::string&)> completion;
};

// One control-token batch of a Baidu group sync.
struct BaiduSyncTokenRequest {
  std::int64_t generation = 0;
  int batchIndex = 0;
  int batchCount = 0;
  std::size_t instanceCount = 0;
  std::int64_t sentMs = 0;
  std::unordered_map<std::string, int> padToId;
};

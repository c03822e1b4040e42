/*
 * Fixes the byte layout of the records by packing them to one byte, so each field sits directly
 * behind the one before it. The static_asserts pin sizes and offsets, and a field added, resized
 * or moved out of place stops the build. VeString and VeList own their storage, so copying a
 * record deep-copies them. Plain const char* fields are borrowed: a copy shares the pointer, and
 * the caller keeps the text alive until the engine call has returned.
 */
#pragma once
// The packed records that cross into the Volcano engine. Their layout is fixed; the engine
// copies every text and list it needs during the call that hands them over and never reads
// the caller's memory afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)

// A text in the engine's string layout: a 16-byte inline buffer (texts up to 15 bytes) or a
// pointer to the characters, then the length and the capacity.
struct VeString {
  VeString() { store_.inline_[0] = '\0'; }
  VeString(const std::string& text) : VeString() { assign(text); }
  // Declaring the copy operations suppresses implicit moves, so moving a VeString copies it too,
  // with a new block for a long text.
  VeString(const VeString& other) : VeString() { assign(other.str()); }
  VeString& operator=(const VeString& other) {
    // str() builds a temporary first, so assign() can free the old block without losing its
    // source.
    if (this != &other) assign(other.str());
    return *this;
  }
  ~VeString() { release(); }
  void assign(const std::string& text);
  // Built from the stored length, so zero bytes inside the text survive a copy.
  std::string str() const { return std::string(data(), static_cast<std::size_t>(length_)); }
  // For a short text this points into the object itself; either way the pointer ends with the next
  // assign() or the destructor.
  const char* data() const { return capacity_ > 15 ? store_.heap : store_.inline_; }

 private:
  void release();
  union {
    char inline_[16];
    char* heap;
  } store_;
  std::uint64_t length_ = 0;
  // Excludes the terminator: 15 means inline, while a text of 16 bytes gets capacity 16 and a
  // block of 17.
  std::uint64_t capacity_ = 15;
};
static_assert(sizeof(VeString) == 32);

// A growable array in the engine's layout: first element, end of the elements, end of the capacity.
template <typename T>
struct VeList {
  VeList() = default;
  // The null member initialisers have already run, so the assignment starts from a valid empty
  // list.
  VeList(const VeList& other) { *this = other; }
  VeList& operator=(const VeList& other) {
    if (this == &other) return *this;
    clear();
    for (const T* p = other.first; p != other.last; ++p) push_back(*p);
    return *this;
  }
  // The storage is raw memory, so the elements are destroyed by hand before the block is freed.
  ~VeList() {
    clear();
    ::operator delete(first);
  }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
  const T& operator[](std::size_t i) const { return first[i]; }
  const T* begin() const { return first; }
  const T* end() const { return last; }
  void push_back(const T& value) {
    if (last == capacityEnd) {
      // Starts with 4 slots and then doubles: the fifth element moves the first four into a block
      // of 8. Growth invalidates pointers and iterators into the list.
      std::size_t n = size(), cap = n ? n * 2 : 4;
      T* fresh = static_cast<T*>(::operator new(cap * sizeof(T)));
      for (std::size_t i = 0; i < n; ++i) {
        // Copied before the original is destroyed, so an element that owns memory briefly exists
        // twice.
        new (fresh + i) T(first[i]);
        first[i].~T();
      }
      ::operator delete(first);
      first = fresh;
      last = fresh + n;
      capacityEnd = fresh + cap;
    }
    new (last++) T(value);
  }
  void clear() {
    for (T* p = first; p != last; ++p) p->~T();
    // The block and its capacity stay, ready for the next elements; only the destructor or growth
    // frees it.
    last = first;
  }

  T* first = nullptr;
  T* last = nullptr;
  T* capacityEnd = nullptr;
};
static_assert(sizeof(VeList<int>) == 24);

// The configuration of one engine session.
struct VolcanoSessionConfig {
  std::uint64_t nativeWindow = 0;   // an X11 window id to draw into (native canvas), or 0
  std::int32_t autoRecycleSeconds = 0;
  std::int32_t streamProfileId = 0;
  const char* userId = nullptr;
  const char* accountId = nullptr;
  const char* ak = nullptr;
  const char* sk = nullptr;
  const char* token = nullptr;
  // Filler that keeps the offsets: token ends at 56, and 40 bytes from there put externalSink at
  // 96.
  std::uint8_t reserved56[40] = {};
  std::uint8_t externalSink = 0;    // 1: frames go to the session's video sink
  // Follows a single byte, so it lies at the odd offset 97. Read and write such fields through the
  // record; an ordinary int pointer to one would be misaligned.
  std::int32_t field97 = 0;
  const char* podId = nullptr;
  const char* productId = nullptr;
  const char* roundIdPrefix = nullptr;
  // Runs from 125, where roundIdPrefix ends, through 141, so that flag142 lands on its offset.
  std::uint8_t reserved125[17] = {};
  std::uint8_t flag142 = 1;
  std::uint8_t flag143 = 1;
  std::uint8_t flag144 = 0;
  std::uint8_t flag145 = 0;
  std::int32_t field146 = 3;
  std::int32_t field150 = 2;
  float field154 = 0.0f;
  float field158 = 0.0f;
  std::int32_t canvasField162 = -1;
  std::int32_t canvasField166 = -1;
  std::int32_t field170 = 0;
  std::int32_t field174 = 10;
  // Bytes 178 to 185; with the one flag after them the record ends at 187.
  std::uint8_t reserved178[8] = {};
  std::uint8_t flag186 = 0;
};
static_assert(sizeof(VolcanoSessionConfig) == 187);
static_assert(offsetof(VolcanoSessionConfig, autoRecycleSeconds) == 8);
static_assert(offsetof(VolcanoSessionConfig, userId) == 16);
static_assert(offsetof(VolcanoSessionConfig, token) == 48);
static_assert(offsetof(VolcanoSessionConfig, externalSink) == 96);
static_assert(offsetof(VolcanoSessionConfig, field97) == 97);
static_assert(offsetof(VolcanoSessionConfig, podId) == 101);
static_assert(offsetof(VolcanoSessionConfig, productId) == 109);
static_assert(offsetof(VolcanoSessionConfig, roundIdPrefix) == 117);
static_assert(offsetof(VolcanoSessionConfig, flag142) == 142);
static_assert(offsetof(VolcanoSessionConfig, field146) == 146);
static_assert(offsetof(VolcanoSessionConfig, field154) == 154);
static_assert(offsetof(VolcanoSessionConfig, canvasField162) == 162);
static_assert(offsetof(VolcanoSessionConfig, field174) == 174);
static_assert(offsetof(VolcanoSessionConfig, flag186) == 186);

// The statistics of onVideoStats.
struct VolcanoVideoStats {
  // One byte in front shifts all later fields off their natural alignment: width is at 1 and
  // lossRate at 9. Take values out by copy.
  std::uint8_t valid = 1;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float lossRate = 0;
  std::int32_t bitrateKbps = 0;
  std::int32_t decoderFps = 0;
  std::int32_t rendererFps = 0;
  std::int32_t stallCount = 0;
  std::int32_t stallDurationMs = 0;
  std::int64_t e2eDelayMs = 0;
  // e2eDelayMs covers 33 to 40, so this byte at 41 brings intervalMs to 42.
  std::uint8_t reserved41 = 0;
  std::int32_t intervalMs = 0;
  std::int32_t rttMs = 0;
  std::uint8_t reserved50[8] = {};
  std::int32_t jitterMs = 0;
};
static_assert(sizeof(VolcanoVideoStats) == 62);
static_assert(offsetof(VolcanoVideoStats, width) == 1);
static_assert(offsetof(VolcanoVideoStats, lossRate) == 9);
static_assert(offsetof(VolcanoVideoStats, decoderFps) == 17);
static_assert(offsetof(VolcanoVideoStats, stallDurationMs) == 29);
static_assert(offsetof(VolcanoVideoStats, e2eDelayMs) == 33);
static_assert(offsetof(VolcanoVideoStats, intervalMs) == 42);
static_assert(offsetof(VolcanoVideoStats, rttMs) == 46);
static_assert(offsetof(VolcanoVideoStats, jitterMs) == 58);

// Touches: coordinates 0..65535 of the picture; actions 0 down, 1 up, 2 move.
struct VolcanoTouchPoint {
  std::int32_t x, y, slot, action;
};
static_assert(sizeof(VolcanoTouchPoint) == 16);

// Carries a press or a release but has no value for a move; VolcanoMoveTouch covers that. Two
// bytes and three 4-byte integers make 14.
struct VolcanoPackedTouch {
  std::uint8_t kind = 1;
  std::uint8_t down = 0;  // 1 down, 0 up
  std::int32_t x = 0, y = 0, slot = 0;
};
static_assert(sizeof(VolcanoPackedTouch) == 14);
static_assert(offsetof(VolcanoPackedTouch, x) == 2);

struct VolcanoMoveTouch {
  std::int32_t x = 0, y = 0, zero1 = 0, zero2 = 0, slot = 0;
};
static_assert(sizeof(VolcanoMoveTouch) == 20);

// The pointer sits at offset 4, directly behind the first integer, where natural alignment would
// have put it at 8.
struct VolcanoTextRecord {
  std::int32_t zero = 0;
  const char* text = nullptr;  // UTF-8, zero-terminated
  std::int32_t zero1 = 0, zero2 = 0, zero3 = 0;
};
static_assert(sizeof(VolcanoTextRecord) == 24);
static_assert(offsetof(VolcanoTextRecord, text) == 4);

// Owns its pod id, so the string it was filled from may go away. The size adds up as 8 + 32 + 1 +
// 8 = 49.
struct VolcanoPreviewPodEntry {
  std::int64_t number = 0;
  VeString podId;
  std::uint8_t flag = 1;
  std::int64_t tail = 0;
};
static_assert(sizeof(VolcanoPreviewPodEntry) == 49);
static_assert(offsetof(VolcanoPreviewPodEntry, podId) == 8);
static_assert(offsetof(VolcanoPreviewPodEntry, flag) == 40);

// The list takes 24 bytes and the seven pointers after it 56, which puts reserved80 at 80. Copying
// duplicates the pods but shares the texts behind the pointers.
struct VolcanoPreviewBatchConfig {
  VeList<VolcanoPreviewPodEntry> pods;
  const char* productId = nullptr;
  const char* roundIdPrefix = nullptr;
  const char* clientId = nullptr;
  const char* accountId = nullptr;
  const char* ak = nullptr;
  const char* sk = nullptr;
  const char* token = nullptr;
  const char* reserved80 = nullptr;
  std::uint8_t flag88 = 0;
  std::int32_t field89 = 1;
  std::int32_t previewProfileId = 0;
  std::int32_t field97 = 10;
  std::int32_t field101 = 0;
  std::uint8_t flag105 = 0;
};
static_assert(sizeof(VolcanoPreviewBatchConfig) == 106);
static_assert(offsetof(VolcanoPreviewBatchConfig, productId) == 24);
static_assert(offsetof(VolcanoPreviewBatchConfig, token) == 72);
static_assert(offsetof(VolcanoPreviewBatchConfig, flag88) == 88);
static_assert(offsetof(VolcanoPreviewBatchConfig, previewProfileId) == 93);
static_assert(offsetof(VolcanoPreviewBatchConfig, field101) == 101);

// The parameters of the engine's event sync.
struct VolcanoBatchControlParams {
  // Defined in the source file, because kVolcanoDefaultProductId is declared only below this
  // struct.
  VolcanoBatchControlParams();
  const char* ak = nullptr;
  const char* sk = nullptr;
  const char* token = nullptr;
  const char* productId = nullptr;
  const char* roundId = nullptr;
  const char* userId = nullptr;
  // Six pointers come first, so the lists start at 48; four of 24 bytes each end at 144, where
  // flag1 follows.
  VeList<VeString> podIds;
  VeList<VeString> list2;
  VeList<VeString> list3;
  VeList<VeString> list4;
  std::uint8_t flag1 = 1;
  std::uint8_t flag2 = 0;
  // Has no initialiser here; the constructor sets it, and a caller may replace it afterwards.
  const char* defaultProductId;
  std::uint64_t reserved = 0;
};
static_assert(sizeof(VolcanoBatchControlParams) == 162);
static_assert(offsetof(VolcanoBatchControlParams, podIds) == 48);
static_assert(offsetof(VolcanoBatchControlParams, flag1) == 144);
static_assert(offsetof(VolcanoBatchControlParams, defaultProductId) == 146);

#pragma pack(pop)

// The service's default product id for event sync (a build setting).
inline constexpr const char* kVolcanoDefaultProductId = KAVO_VOLCANO_DEFAULT_PRODUCT;

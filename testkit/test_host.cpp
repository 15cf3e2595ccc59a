/*
 * Backs every TestHost record with one process-wide allocator that counts allocating calls, maps
 * each live block to its size and can fail a chosen call or all of them. It also routes the
 * record's host and codec messages into the host's vectors. A TestHost fills its record at
 * construction and becomes the thread's current host for the first-style codec sinks. EndJob, also
 * run by the destructor, destroys the module state before releasing the record, and does so once.
 * InitQuietJob prepares a different record whose C-heap allocators are capped by a shared block
 * limit and whose sinks drop everything.
 */
#include "testkit/test_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "pivlo/pivlo.h"
#include "zantiff/zantiff.h"

namespace zantest {
namespace {

struct AllocatorState {
    std::mutex mutex;
    std::unordered_map<const void*, uint32_t> live;
    int calls = 0;
    int failAt = 0;
    bool failAll = false;
};

AllocatorState& State() {
    // Allocated once and never deleted, so the state stays usable during static destruction.
    static auto* state = new AllocatorState();
    return *state;
}

// Counts one allocating call; true when it must fail.
bool ShouldFail(AllocatorState& s) {
    ++s.calls;
    // failAt is an absolute call number: with calls at 10, FailNthCall(3) sets it to 13, so the
    // third allocating call from then returns null.
    return s.failAll || (s.failAt != 0 && s.calls == s.failAt);
}

// First-style sinks carry no user data, so they report to the host made
// last on the thread (jobs of other threads have hosts of their own).
thread_local TestHost* gCurrentHost = nullptr;

void CaptureHostMessage(ConversionContext* ctx, int severity, int level, const char* text) {
    auto* host = static_cast<TestHost*>(ctx->hostUserData);
    // The record's host user data is the TestHost, set in its constructor.
    host->messages.push_back({severity, level, text});
}

void CaptureCodecError(int code, const char* text) {
    if (gCurrentHost) gCurrentHost->codecErrors.push_back({code, text});
}
void CaptureCodecWarning(int code, const char* text) {
    if (gCurrentHost) gCurrentHost->codecWarnings.push_back({code, text});
}
void CaptureCodecErrorEx(int code, const char* text, void* user) {
    static_cast<TestHost*>(user)->codecErrors.push_back({code, text});
}
void CaptureCodecWarningEx(int code, const char* text, void* user) {
    static_cast<TestHost*>(user)->codecWarnings.push_back({code, text});
}

std::vector<std::string> TextsOf(const std::vector<Message>& all, int severity) {
    std::vector<std::string> texts;
    for (const auto& m : all)
        if (m.severity == severity) texts.push_back(m.text);
    return texts;
}

}  // namespace

void* TestAllocator::Alloc(uint32_t n) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (ShouldFail(s)) return nullptr;
    // A zero-byte request still gets a distinct block that can be tracked and freed; the fill
    // covers only the n bytes asked for.
    void* block = std::malloc(n ? n : 1);
    if (!block) return nullptr;
    s.live[block] = n;
    std::memset(block, TestAllocator::kFreshByte, n);
    return block;
}

void* TestAllocator::Realloc(void* block, uint32_t n) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (ShouldFail(s)) return nullptr;
    // Only bytes beyond the old tracked size are filled. A block not tracked here counts as size
    // 0, so all of it is filled.
    const uint32_t before = block && s.live.count(block) ? s.live[block] : 0;
    void* moved = std::realloc(block, n ? n : 1);
    // When realloc fails, the original block stays live and tracked.
    if (!moved) return nullptr;
    if (block) s.live.erase(block);
    s.live[moved] = n;
    if (n > before) std::memset(static_cast<uint8_t*>(moved) + before, TestAllocator::kFreshByte, n - before);
    return moved;
}

void TestAllocator::Free(void* block) {
    if (!block) return;
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Erasing before freeing, under the lock, keeps the map in step, since the next malloc may
    // reuse the address.
    s.live.erase(block);
    std::free(block);
}

void TestAllocator::Reset() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls = 0;
    s.failAt = 0;
    s.failAll = false;
}

void TestAllocator::FailNthCall(int n) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAll = false;
    // 0 clears the plan, and any call here also ends a FailAll.
    s.failAt = n ? s.calls + n : 0;
}

void TestAllocator::FailAll() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAll = true;
}

int TestAllocator::Calls() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

size_t TestAllocator::LiveBlocks() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live.size();
}

bool TestAllocator::Owns(const void* block) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live.count(block) != 0;
}

TestHost::TestHost() {
    pivloInitContext(&ctx_);
    ctx_.allocProc = TestAllocator::Alloc;
    ctx_.reallocProc = TestAllocator::Realloc;
    ctx_.freeProc = TestAllocator::Free;
    ctx_.hostMessageProc = CaptureHostMessage;
    ctx_.hostUserData = this;
    ctx_.errorProc = CaptureCodecError;
    ctx_.warningProc = CaptureCodecWarning;
    // The newest host on a thread takes over the first-style sinks; destroying an older host
    // leaves the newer one in place.
    gCurrentHost = this;
}

TestHost::~TestHost() {
    EndJob();
    if (gCurrentHost == this) gCurrentHost = nullptr;
}

void TestHost::UseExSinks() {
    ctx_.useExMessageProcs = 1;
    ctx_.errorProcEx = CaptureCodecErrorEx;
    ctx_.warningProcEx = CaptureCodecWarningEx;
    ctx_.messageUserData = this;
}

void TestHost::EndJob() {
    // The flag makes EndJob idempotent, so an explicit call followed by the destructor releases
    // the record once.
    if (ended_) return;
    ended_ = true;
    zanDestroyTIFF(&ctx_);
    pivloReleaseContext(&ctx_);
}

// Severity 0 means error and 1 means warning, as in Message.
std::vector<std::string> TestHost::Errors() const { return TextsOf(messages, 0); }
std::vector<std::string> TestHost::Warnings() const { return TextsOf(messages, 1); }
bool TestHost::HasError(const std::string& text) const {
    const auto errors = Errors();
    return std::find(errors.begin(), errors.end(), text) != errors.end();
}

void TestHost::ClearMessages() {
    messages.clear();
    codecErrors.clear();
    codecWarnings.clear();
}

namespace {

// The budget of the quiet jobs: one process runs them one at a time or in
// threads that all have the same budget.
std::atomic<uint32_t> gLargestBlock{0};
void* BudgetAlloc(uint32_t size) {
    // The limit is loaded once per call. A block larger than it gets null, and a limit of 0 lets
    // every size through.
    const uint32_t largest = gLargestBlock;
    return largest && size > largest ? nullptr : std::malloc(size ? size : 1);
}
void* BudgetRealloc(void* block, uint32_t size) {
    const uint32_t largest = gLargestBlock;
    return largest && size > largest ? nullptr : std::realloc(block, size ? size : 1);
}
void BudgetFree(void* block) { std::free(block); }
void DropHostMessage(ConversionContext*, int, int, const char*) {}
void DropCodecMessage(int, const char*) {}

}  // namespace

void InitQuietJob(ConversionContext* ctx, uint32_t largestBlock) {
    pivloInitContext(ctx);
    // The limit is process-wide: the last InitQuietJob sets it for every quiet job.
    gLargestBlock = largestBlock;
    ctx->allocProc = BudgetAlloc;
    ctx->reallocProc = BudgetRealloc;
    ctx->freeProc = BudgetFree;
    ctx->hostMessageProc = DropHostMessage;
    ctx->errorProc = DropCodecMessage;
    ctx->warningProc = DropCodecMessage;
}

}  // namespace zantest

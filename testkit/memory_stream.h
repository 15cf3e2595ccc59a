// A host stream over bytes in memory, for the callback and stream-buffer
// sources and the callback destination.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zantiff/conversion_context.h"

namespace zantest {

// Serves reads, writes and seeks over a growable byte vector through static callbacks whose user
// pointer is the stream itself, so one object can stand behind a source or a destination. Reads
// and writes share one position, which Seek moves. The counters record how many reads were made
// and how many bytes they delivered, while maxChunk and failReads make reads short or failing.
struct MemoryStream {
    std::vector<uint8_t> data;
    size_t position = 0;
    int reads = 0;
    size_t bytesRead = 0;
    int32_t maxChunk = 0;  // nonzero: a read delivers at most this many bytes
    bool failReads = false;

    // Counts every call, even failed or empty ones. Returns -1 when failReads is set and 0 at the
    // end or for n <= 0; otherwise returns the smallest of n, the remaining bytes and maxChunk.
    static int32_t Read(void* buffer, int32_t n, void* user) {
        auto* s = static_cast<MemoryStream*>(user);
        ++s->reads;
        if (s->failReads) return -1;
        if (n <= 0 || s->position >= s->data.size()) return 0;
        size_t count = std::min<size_t>(static_cast<size_t>(n), s->data.size() - s->position);
        if (s->maxChunk > 0) count = std::min<size_t>(count, static_cast<size_t>(s->maxChunk));
        std::memcpy(buffer, s->data.data() + s->position, count);
        s->position += count;
        s->bytesRead += count;
        return static_cast<int32_t>(count);
    }

    static int32_t Write(const void* buffer, int32_t n, void* user) {
        auto* s = static_cast<MemoryStream*>(user);
        if (n <= 0) return 0;
        // Writing past the end grows the vector, zero-filling any gap left by an earlier seek
        // beyond the end.
        if (s->data.size() < s->position + static_cast<size_t>(n)) s->data.resize(s->position + n);
        std::memcpy(s->data.data() + s->position, buffer, static_cast<size_t>(n));
        s->position += static_cast<size_t>(n);
        return n;
    }

    static uint32_t Seek(uint32_t offset, int whence, void* user) {
        auto* s = static_cast<MemoryStream*>(user);
        int64_t target = 0;
        switch (whence) {
        case 0: target = offset; break;
        // The offset is reinterpreted as signed for relative moves, so 0xFFFFFFF6 steps back 10
        // bytes.
        case 1: target = static_cast<int64_t>(s->position) + static_cast<int32_t>(offset); break;
        case 2: target = static_cast<int64_t>(s->data.size()) + static_cast<int32_t>(offset); break;
        default: return 0xFFFFFFFFu;
        }
        // Seeking before the start fails with all bits set. Seeking past the end is allowed, and
        // later reads then return 0.
        if (target < 0) return 0xFFFFFFFFu;
        s->position = static_cast<size_t>(target);
        return static_cast<uint32_t>(target);
    }
};

// Points the record's source callbacks at `stream` (seek callback optional).
inline void UseStreamSource(ConversionContext* ctx, MemoryStream* stream, bool withSeek) {
    ctx->sourceKind = ZAN_SOURCE_STREAM;
    ctx->sourceReadProc = MemoryStream::Read;
    ctx->sourceSeekProc = withSeek ? MemoryStream::Seek : nullptr;
    ctx->sourceUserData = stream;
}

}  // namespace zantest

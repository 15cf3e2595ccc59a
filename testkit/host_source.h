// A host source of every kind over bytes, for a TestHost's job.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "testkit/memory_stream.h"
#include "testkit/test_host.h"
#include "testkit/tiff_fixtures.h"
#include "zantiff/zantiff.h"

namespace zantest {

enum class SourceKind { Memory, File, Callbacks, StreamBuffer };
inline constexpr SourceKind kSourceKinds[] = {SourceKind::Memory, SourceKind::File, SourceKind::Callbacks,
                                              SourceKind::StreamBuffer};
inline const char* NameOf(SourceKind kind) {
    static const char* const names[] = {"Memory", "File", "Callbacks", "StreamBuffer"};
    return names[static_cast<int>(kind)];
}

struct SourceOptions {
    uint32_t baseOffset = 0;    // a file holds the bytes behind this many bytes of '!'
    bool memoryStream = false;  // a file source is a stream over the bytes in memory (no descriptor)
};

// Binds the host's source to `bytes` in the chosen way and keeps what the
// source needs alive; ends the job before letting go of it.
class HostSource {
public:
    HostSource(TestHost& host, const Bytes& bytes, SourceKind kind = SourceKind::Memory, SourceOptions options = {})
        : host_(host), bytes_(bytes) {
        switch (kind) {
        case SourceKind::Memory:
            host->sourceKind = ZAN_SOURCE_MEMORY;
            host->sourceMemory = bytes_.data();
            host->sourceMemorySize = static_cast<uint32_t>(bytes_.size());
            break;
        case SourceKind::File: {
            Bytes stored(options.baseOffset, '!');
            stored.insert(stored.end(), bytes.begin(), bytes.end());
            WriteFileBytes(file_.path(), stored);
            if (options.memoryStream) {
                bytes_ = stored;
                fp_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
            } else {
                fp_ = std::fopen(file_.c_str(), "rb");
            }
            host->sourceKind = ZAN_SOURCE_FILE;
            host->sourceFp = fp_;
            host->sourceBaseOffset = options.baseOffset;
            break;
        }
        case SourceKind::Callbacks:
        case SourceKind::StreamBuffer:
            stream_.data = bytes;
            UseStreamSource(host.ctx(), &stream_, kind == SourceKind::Callbacks);
            break;
        }
    }
    ~HostSource() {
        host_.EndJob();
        if (fp_) std::fclose(fp_);
    }
    HostSource(const HostSource&) = delete;
    HostSource& operator=(const HostSource&) = delete;

    FILE* fp() const { return fp_; }
    MemoryStream& stream() { return stream_; }
    const std::string& path() const { return file_.path(); }

private:
    TestHost& host_;
    Bytes bytes_;
    TempFile file_;
    FILE* fp_ = nullptr;
    MemoryStream stream_;
};

}  // namespace zantest

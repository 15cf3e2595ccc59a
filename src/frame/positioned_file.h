// A host's file stream read and written at given positions.
//
// The file-level page operations jump about a file: a header, a chain of
// directories, values, strips, links. Through the stream each jump is a
// seek, and each seek empties the stream's buffer and costs a system call.
// A regular file is therefore read and written beside its stream, with
// pread and pwrite on its descriptor, once what the stream held is flushed;
// anything else (a pipe, a memory stream, a file opened for appending) goes
// through the stream, seeking only when a read or write does not continue
// where the last one ended. Either way small reads come from a window of
// the file read ahead, small writes that follow one another are gathered,
// and the stream's position is left where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zan {

// What fstat tells of the file: whether it is known at all, whether it is a
// regular file, and its identity and times.
struct FileStatus {
    bool known = false;
    bool regular = false;
    uint64_t device = 0, inode = 0;
    int64_t changedNs = 0, modifiedNs = 0;
};

class PositionedFile {
public:
    enum class Use { Read, ReadWrite };

    PositionedFile(FILE* stream, Use use);
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // False when the stream could not be flushed or its size learnt.
    bool usable() const { return usable_; }
    FILE* stream() const { return stream_; }
    const FileStatus& status() const { return status_; }
    // The file's size: as found, grown by what was written since.
    uint64_t size() const { return size_; }
    // The file was opened for appending: every write lands at its end.
    bool appending() const { return appending_; }

    // Exactly n bytes at `at`; false when they are not all there.
    bool Read(uint64_t at, void* buffer, size_t n);
    // n bytes at `at` (gathered: Flush puts them in the file).
    bool Write(uint64_t at, const void* data, size_t n);
    // Puts gathered writes in the file and flushes the stream.
    bool Flush();
    // Learns the status afresh (after writing, for the file as it now is).
    bool Restat();

    // True when both are the same open file.
    static bool Same(const PositionedFile& a, const PositionedFile& b);

private:
    size_t RawRead(uint64_t at, void* buffer, size_t n);
    bool RawWrite(uint64_t at, const void* data, size_t n);
    bool SeekTo(uint64_t at);
    bool FlushGathered();

    static constexpr size_t kWindowSize = 4096;
    static constexpr size_t kGatherSize = 8192;
    static constexpr uint64_t kUnknown = ~uint64_t{0};

    FILE* stream_;
    int fd_ = -1;         // descriptor read and written directly; -1: through the stream
    bool usable_ = false;
    bool appending_ = false;
    FileStatus status_;
    uint64_t size_ = 0;
    int64_t startPosition_ = -1;   // the stream's position, put back (stream path)
    uint64_t position_ = kUnknown; // the stream's position after the last access (stream path)

    unsigned char window_[kWindowSize];
    uint64_t windowAt_ = 0;
    size_t windowSize_ = 0;
    unsigned char gather_[kGatherSize];
    uint64_t gatherAt_ = 0;
    size_t gatherSize_ = 0;
};

}  // namespace zan

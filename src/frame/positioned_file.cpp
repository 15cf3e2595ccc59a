/*
 * Reads and writes a host's FILE stream at absolute positions: a regular file not opened for
 * appending goes through pread and pwrite on its descriptor, anything else through the stream,
 * seeking only when an access does not continue where the last one ended. Small reads come from a
 * 4096-byte read-ahead window and contiguous small writes are gathered in an 8192-byte buffer.
 * Each Read first puts gathered bytes in the file and each Write empties the window, so neither
 * sees stale bytes.
 */
#include "frame/positioned_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "frame/file_stream.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zan {
namespace {

#if !defined(_WIN32)
// Whole seconds times 10^9 plus the nanoseconds, so times that differ only within one second still
// compare unequal.
int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// The status stays unknown when the descriptor is negative or fstat fails; the size is written
// only for regular files, leaving the caller's value otherwise.
FileStatus StatusOf(int fd, uint64_t* size) {
    FileStatus status;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return status;
    status.known = true;
    status.regular = S_ISREG(st.st_mode);
    status.device = static_cast<uint64_t>(st.st_dev);
    status.inode = static_cast<uint64_t>(st.st_ino);
    status.changedNs = Nanoseconds(st.st_ctim);
    status.modifiedNs = Nanoseconds(st.st_mtim);
    if (status.regular) *size = static_cast<uint64_t>(st.st_size);
    return status;
}
#endif

// pread and pwrite take positions as off_t.
bool FitsOffset(uint64_t at, size_t n) {
    // Start and end must both fit a signed 64-bit position: at kMost - 9 with n = 20 fails, since
    // only 9 remain.
    constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return at <= kMost && n <= kMost - at;
}

}  // namespace

PositionedFile::PositionedFile(FILE* stream, Use use) : stream_(stream) {
    // The stream's buffered bytes must reach the file before its descriptor is used beside it; a
    // failed flush leaves the object unusable.
    if (!stream_ || std::fflush(stream_) != 0) return;
#if !defined(_WIN32)
    const int fd = fileno(stream_);
    status_ = StatusOf(fd, &size_);
    // A file opened for appending writes at its end whatever the position
    // asked for.
    appending_ = use == Use::ReadWrite && status_.known && (fcntl(fd, F_GETFL) & O_APPEND) != 0;
    if (status_.regular && !appending_) {
        fd_ = fd;
        usable_ = true;
        return;
    }
#else
    (void)use;
#endif
    // The stream path remembers its starting position to put back later; an unknown position or
    // size leaves it unusable.
    startPosition_ = TellStream(stream_);
    const int64_t end = StreamSize(stream_);
    if (startPosition_ < 0 || end < 0) return;
    size_ = static_cast<uint64_t>(end);
    position_ = static_cast<uint64_t>(startPosition_);
    usable_ = true;
}

PositionedFile::~PositionedFile() {
    Flush();
    // Only the stream path moves the stream, and it is sought back only when its position changed.
    if (fd_ < 0 && startPosition_ >= 0 && position_ != static_cast<uint64_t>(startPosition_))
        SeekStream(stream_, startPosition_, SEEK_SET);
}

bool PositionedFile::SeekTo(uint64_t at) {
    if (at == position_) return true;
    // Marked unknown before seeking, so after a failed seek the next access seeks again.
    position_ = kUnknown;
    if (at > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        SeekStream(stream_, static_cast<int64_t>(at), SEEK_SET) != 0)
        return false;
    position_ = at;
    return true;
}

size_t PositionedFile::RawRead(uint64_t at, void* buffer, size_t n) {
    if (!usable_ || !FitsOffset(at, n)) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
#if !defined(_WIN32)
    if (fd_ >= 0) {
        while (done < n) {
            // Interrupted calls are retried; end of file or an error stops the loop and the short
            // count is returned for Read to judge.
            const ssize_t got = pread(fd_, bytes + done, n - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    }
#endif
    if (!SeekTo(at)) return 0;
    done = std::fread(bytes, 1, n, stream_);
    // After a short read the position is unknown, so the next access seeks.
    position_ = done == n ? at + n : kUnknown;
    return done;
}

bool PositionedFile::RawWrite(uint64_t at, const void* data, size_t n) {
    if (!usable_ || !FitsOffset(at, n)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
#if !defined(_WIN32)
    if (fd_ >= 0) {
        for (size_t done = 0; done < n;) {
            const ssize_t put = pwrite(fd_, bytes + done, n - done, static_cast<off_t>(at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += static_cast<size_t>(put);
        }
        // Writes past the end grow the size: 100 bytes at 4000 in a 4050-byte file make it 4100.
        size_ = std::max<uint64_t>(size_, at + n);
        return true;
    }
#endif
    if (!SeekTo(at)) return false;
    if (std::fwrite(bytes, 1, n, stream_) != n) {
        position_ = kUnknown;
        return false;
    }
    position_ = at + n;
    size_ = std::max<uint64_t>(size_, at + n);
    return true;
}

bool PositionedFile::Read(uint64_t at, void* buffer, size_t n) {
    if (gatherSize_ && !FlushGathered()) return false;
    if (n == 0) return true;
    // A hit needs the whole range inside the window: with 4096 bytes held from 1000, 100 bytes at
    // 5000 run 4 bytes past 5096, so the window is refilled from 5000.
    if (at >= windowAt_ && at - windowAt_ <= windowSize_ && n <= windowSize_ - (at - windowAt_)) {
        std::memcpy(buffer, window_ + (at - windowAt_), n);
        return true;
    }
    if (n >= kWindowSize) return RawRead(at, buffer, n) == n;
    windowAt_ = at;
    windowSize_ = RawRead(at, window_, kWindowSize);
    // A window shorter than n means the file ends before the range does.
    if (windowSize_ < n) return false;
    std::memcpy(buffer, window_, n);
    return true;
}

bool PositionedFile::Write(uint64_t at, const void* data, size_t n) {
    windowSize_ = 0;  // what was read ahead may be written over
    if (n == 0) return true;
    // A write that does not continue the gathered bytes, or would overflow the buffer, sends them
    // to the file first.
    if (gatherSize_ && (at != gatherAt_ + gatherSize_ || n > kGatherSize - gatherSize_) && !FlushGathered())
        return false;
    if (gatherSize_ == 0 && n >= kGatherSize) return RawWrite(at, data, n);
    if (gatherSize_ == 0) gatherAt_ = at;
    std::memcpy(gather_ + gatherSize_, data, n);
    gatherSize_ += n;
    return true;
}

bool PositionedFile::FlushGathered() {
    const size_t n = gatherSize_;
    gatherSize_ = 0;
    return RawWrite(gatherAt_, gather_, n);
}

bool PositionedFile::Flush() {
    const bool gathered = gatherSize_ == 0 || FlushGathered();
    return gathered && (fd_ >= 0 || !usable_ || std::fflush(stream_) == 0);
}

bool PositionedFile::Restat() {
    if (!Flush()) return false;
#if !defined(_WIN32)
    // Only the descriptor path learns its status afresh; a stream keeps what was found at
    // construction.
    if (fd_ >= 0) {
        status_ = StatusOf(fd_, &size_);
        return status_.known;
    }
#endif
    return true;
}

bool PositionedFile::Same(const PositionedFile& a, const PositionedFile& b) {
    // One stream pointer is always the same file; otherwise both identities must be known and
    // agree on device and inode.
    if (a.stream_ == b.stream_) return true;
    return a.status_.known && b.status_.known && a.status_.device == b.status_.device &&
           a.status_.inode == b.status_.inode;
}

}  // namespace zan

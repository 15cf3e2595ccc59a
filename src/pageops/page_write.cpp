// The write pass of a page copy, at the positions the layout gives:
//
//   P      the directory: N, N entries in source order, next-IFD offset 0
//          values stored outside their entries, in entry order (an EXIF, GPS
//          or Interoperability directory is laid out the same way at the
//          place of its pointer entry), each at an even offset
//          the new strip offsets array, when it does not fit in its entry
//          the strips (or tiles) in index order, each at an even offset
//
// Values and strips pass through a fixed copy buffer and the plan's run
// buffer, so no more than a run of image data is held in memory.

#include <algorithm>

#include "pageops/page_plan.h"

namespace zan {
namespace {

class PageWriter {
public:
    PageWriter(ConversionContext* ctx, SourceDirectories& source, PositionedFile& dest, ByteOrder destOrder,
               const PageCopyOptions& options, PagePlan& plan)
        : ctx_(ctx), source_(source), dest_(dest), out_(ctx, destOrder), options_(options), plan_(plan) {}

    bool Write(uint32_t ifd, uint32_t position, PageCopyResult* result) {
        data_ = position;
        if (!WriteDirectory(ifd, position, DirKind::Page, result)) return false;
        if (!dest_.Flush()) return Fail("Unable to write to destination file.");
        result->dataEnd = static_cast<uint32_t>(data_);
        return true;
    }

private:
    bool Fail(const char* message) { return Refuse(ctx_, message); }
    const ByteOrderAccess& in() const { return source_.in(); }

    bool WriteAt(uint64_t position, const void* data, size_t n) {
        if (!dest_.Write(position, data, n)) return Fail("Unable to write to destination file.");
        return true;
    }

    // Converts whole values of `type` in `bytes` from the source order into
    // the destination order.
    void ConvertValues(uint16_t type, unsigned char* bytes, size_t n) const {
        const uint32_t unit = ConversionUnit(type);
        if (!options_.convertByteOrder || unit == 0 || in().order() == out_.order()) return;
        for (size_t i = 0; i + unit <= n; i += unit) {
            if (unit == 2) out_.Put16(in().Get16(bytes + i), bytes + i);
            else out_.Put32(in().Get32(bytes + i), bytes + i);
        }
    }

    // Reverses the bytes of every `unit`-byte sample.
    static void SwapSamples(unsigned char* bytes, size_t n, uint32_t unit) {
        for (size_t i = 0; i + unit <= n; i += unit) std::reverse(bytes + i, bytes + i + unit);
    }

    // Copies n bytes from `from` in the source to the data position,
    // converted as values of `type` (bytes when type is 0), or as image
    // samples of `sampleUnit` bytes (0: copied as they are).
    bool CopyData(uint64_t from, uint64_t n, uint16_t type, uint32_t sampleUnit = 0) {
        unsigned char buffer[kCopyBufferSize];
        // A chunk holds whole samples, so that none is split between chunks.
        const size_t chunkSize = sampleUnit > 1 ? sizeof buffer / sampleUnit * sampleUnit : sizeof buffer;
        for (uint64_t done = 0; done < n;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - done, chunkSize));
            if (!source_.Read(from + done, buffer, chunk)) return Fail("Error reading the source file.");
            ConvertValues(type, buffer, chunk);
            if (sampleUnit > 1) SwapSamples(buffer, chunk, sampleUnit);
            if (!dest_.Write(data_ + done, buffer, chunk))
                return Fail("Unable to write to destination file.");
            done += chunk;
        }
        // The pad byte that keeps the next item on a word boundary is written
        // rather than skipped, so that small values written one after another
        // are gathered into one write.
        if (n & 1) {
            static const unsigned char kPad = 0;
            if (!dest_.Write(data_ + n, &kPad, 1)) return Fail("Unable to write to destination file.");
        }
        data_ = Even(data_ + n);
        return true;
    }

    // Tag, type and count of an entry in the destination order.
    void PutEntryHead(const Entry& e, uint16_t type, unsigned char* raw) const {
        std::memcpy(raw, e.raw, 12);
        if (!options_.convertByteOrder) {
            if (type != e.type) out_.Put16(type, raw + 2);
            return;
        }
        out_.Put16(e.tag, raw);
        out_.Put16(type, raw + 2);
        out_.Put32(e.count, raw + 4);
    }

    // The entry of a value that lies inside it, as the destination gets it.
    void InlineEntry(const Entry& e, DirKind kind, unsigned char* raw) const {
        PutEntryHead(e, e.type, raw);
        if (kind == DirKind::Page && options_.markStandalone) {
            if (e.tag == kNewSubfileType) {
                std::memset(raw + 8, 0, 4);
                return;
            }
            if (e.tag == kPageNumber && e.type == kShort) {
                out_.Put16(0, raw + 8);
                out_.Put16(1, raw + 10);
                return;
            }
        }
        if (!options_.convertByteOrder) return;
        const uint32_t unit = ConversionUnit(e.type);
        if (unit == 2) {
            out_.Put16(in().Get16(e.raw + 8), raw + 8);
            if (e.byteSize == 4) out_.Put16(in().Get16(e.raw + 10), raw + 10);
        } else if (unit == 4 && e.byteSize == 4) {
            out_.Put32(e.value, raw + 8);
        }
    }

    // Writes the directory at `ifd` to `at` (even) with everything it holds;
    // data_ must lie at or behind the directory's end. The directory is
    // composed in memory and written last, in one piece, after its values,
    // the directories it points to and (for a page) the strips.
    bool WriteDirectory(uint32_t ifd, uint32_t at, DirKind kind, PageCopyResult* result) {
        uint16_t count = 0;
        ByteBuffer source(ctx_), image(ctx_);
        if (!source_.LoadDirectory(ifd, source, &count, "Error reading the source file.")) return false;
        const uint32_t entriesSize = 12u * count;
        if (!image.Allocate(2 + entriesSize + 4)) return Fail("Memory allocation error.");
        unsigned char* const entries = image.data() + 2;
        out_.Put16(count, image.data());
        std::memset(entries + entriesSize, 0, 4);  // the copy ends its own chain
        data_ = std::max<uint64_t>(data_, uint64_t{at} + 2 + entriesSize + 4);
        Entry offsetsEntry;
        unsigned char* offsetsRaw = nullptr;
        // The old-style JPEG data goes first, so that the entries that point
        // into it know its new place.
        if (kind == DirKind::Page && plan_.jpegBlockAt != 0) {
            jpegBlockDest_ = static_cast<uint32_t>(data_);
            if (!CopyData(plan_.jpegBlockAt, plan_.jpegBlockLength, 0)) return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const Entry e = source_.EntryAt(source, i);
            unsigned char* const raw = entries + 12u * i;
            DirKind sub;
            if (kind == DirKind::Page && IsOffsets(e)) {
                offsetsEntry = e;
                offsetsRaw = raw;  // filled in once the strips have their places
            } else if (e.byteSize <= 4 && SubDirectoryOf(kind, e, &sub)) {
                uint32_t subAt = 0;
                if (!WriteSubDirectory(e.value, sub, &subAt)) return false;
                PutEntryHead(e, e.type, raw);
                out_.Put32(subAt, raw + 8);
            } else if (kind == DirKind::Page && IsJpegOffset(e)) {
                if (!WriteJpegOffsets(e, raw)) return false;
            } else if (e.byteSize <= 4) {
                InlineEntry(e, kind, raw);
            } else {
                const uint64_t valueAt = data_;
                if (!CopyData(e.value, e.byteSize, e.type)) return false;
                PutEntryHead(e, e.type, raw);
                out_.Put32(static_cast<uint32_t>(valueAt), raw + 8);
            }
        }
        if (kind == DirKind::Page) {
            result->nextIfd = in().Get32(source.data() + entriesSize);
            result->nextIfdField = at + 2 + entriesSize;
            if (offsetsRaw && !WriteStrips(offsetsEntry, offsetsRaw)) return false;
        }
        return WriteAt(at, image.data(), 2 + entriesSize + 4);
    }

    // Writes the sub-directory at `offset` once: later entries pointing at
    // it get the place it was written to.
    bool WriteSubDirectory(uint32_t offset, DirKind kind, uint32_t* at) {
        PagePlan::SubDirectory* sub = plan_.FindSubDirectory(offset, kind);
        if (sub && sub->dest != 0) {
            *at = sub->dest;
            return true;
        }
        data_ = Even(data_);
        *at = static_cast<uint32_t>(data_);
        if (sub) sub->dest = *at;
        return WriteDirectory(offset, *at, kind, nullptr);
    }

    static bool IsJpegOffset(const Entry& e) {
        return e.tag == kJpegInterchange || e.tag == kJpegQTables || e.tag == kJpegDcTables ||
               e.tag == kJpegAcTables;
    }

    // JPEGInterchangeFormat and the old-style tables, moved with the JPEG
    // data: one offset in the entry, or an array of them at the data
    // position (all LONG).
    bool WriteJpegOffsets(const Entry& e, unsigned char* raw) {
        NumberArray numbers(ctx_);
        if (!source_.LoadNumbers(e, numbers)) return false;
        for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = numbers[i] - plan_.jpegBlockAt + jpegBlockDest_;
        PutEntryHead(e, e.type, raw);
        if (numbers.size() == 1) {
            out_.Put32(numbers[0], raw + 8);
            return true;
        }
        const uint64_t arrayAt = data_;
        out_.Put32(static_cast<uint32_t>(arrayAt), raw + 8);
        if (!WriteNumbers(arrayAt, numbers.data(), numbers.size(), 4)) return false;
        data_ = Even(data_ + 4 * uint64_t{numbers.size()});
        return true;
    }

    // Gives every strip its place behind the data position, each at an
    // even offset, writes the offsets (inline in `raw`, the offsets entry,
    // or as an array ahead of the strips) and copies the strips. SHORT
    // offsets become LONG when the new ones might not fit in 16 bits.
    bool WriteStrips(const Entry& e, unsigned char* raw) {
        uint16_t type = plan_.offsetsType;
        uint64_t byteSize = plan_.offsetsByteSize;
        if (type == kShort && data_ + 4 * (uint64_t{plan_.stripCount} + 128) + plan_.totalBytes > 65535) {
            type = kLong;
            byteSize *= 2;
        }
        const uint64_t arrayAt = data_;
        uint64_t place = byteSize > 4 ? Even(data_ + byteSize) : data_;
        for (uint32_t i = 0; i < plan_.stripCount; ++i) {
            plan_.newOffsets[i] = static_cast<uint32_t>(place);
            place = Even(place + plan_.byteCounts[i]);
        }
        PutEntryHead(e, type, raw);
        const uint32_t width = type == kShort ? 2 : 4;
        if (byteSize > 4) {
            out_.Put32(static_cast<uint32_t>(arrayAt), raw + 8);
            if (!WriteNumbers(arrayAt, plan_.newOffsets.data(), plan_.stripCount, width)) return false;
            data_ = Even(data_ + byteSize);
        } else {
            for (uint32_t i = 0; i < plan_.stripCount && i < 4 / width; ++i) {
                if (width == 2) out_.Put16(static_cast<uint16_t>(plan_.newOffsets[i]), raw + 8 + 2 * i);
                else out_.Put32(plan_.newOffsets[i], raw + 8);
            }
        }
        return CopyStrips();
    }

    // Copies the strips in index order to the places WriteStrips gave them
    // (from the data position on, each at an even offset). Strips that lie
    // close together in ascending order are read as one run and written,
    // with their pad bytes, as one piece, so that a page of many small strips
    // costs a few large reads and writes rather than several a strip. A strip too large for the buffer goes through CopyData on its
    // own.
    bool CopyStrips() {
        for (uint32_t i = 0; i < plan_.stripCount;) {
            if (uint64_t{plan_.byteCounts[i]} + 2 > plan_.run.size()) {
                if (!CopyData(plan_.offsets[i], plan_.byteCounts[i], 0, plan_.sampleSwapUnit)) return false;
                ++i;
                continue;
            }
            const uint32_t end = RunEnd(i);
            if (!CopyRun(i, end)) return false;
            i = end;
        }
        return true;
    }

    // The strip after the last of the run that starts at strip `first`. The
    // run is read `end - first` bytes into the buffer, so that it can be laid
    // out for writing in place (see CopyRun): the run's bytes as read and
    // that slack must fit, and so must the run as written.
    uint32_t RunEnd(uint32_t first) const {
        const uint64_t start = plan_.offsets[first];
        uint64_t readEnd = start + plan_.byteCounts[first];
        uint64_t written = Even(plan_.byteCounts[first]);
        uint32_t next = first + 1;
        for (; next < plan_.stripCount; ++next) {
            const uint64_t at = plan_.offsets[next], size = plan_.byteCounts[next];
            if (at < readEnd || at - readEnd > kRunGap) break;
            const uint64_t slack = next + 1 - first;
            if (at + size - start + slack > plan_.run.size() || written + Even(size) > plan_.run.size()) break;
            readEnd = at + size;
            written += Even(size);
        }
        return next;
    }

    // Whether strips first..end-1 lie where the destination wants them
    // relative to the first: one after another, each but the last of even
    // size.
    bool KeepsLayout(uint32_t first, uint32_t end) const {
        for (uint32_t i = first; i + 1 < end; ++i)
            if ((plan_.byteCounts[i] & 1) || plan_.offsets[i + 1] != uint64_t{plan_.offsets[i]} + plan_.byteCounts[i]) return false;
        return true;
    }

    // Reads strips first..end-1 and writes them, each at an even offset, as
    // one piece. The run is read behind a slack of one byte a strip and moved
    // forward into place strip by strip: a strip's new place lies before its
    // old one by at least the pad bytes still to come, so no move overwrites
    // a strip not yet moved. Strips stored without gaps or odd sizes do not
    // move at all.
    bool CopyRun(uint32_t first, uint32_t end) {
        const uint64_t start = plan_.offsets[first];
        const uint64_t readSize = uint64_t{plan_.offsets[end - 1]} + plan_.byteCounts[end - 1] - start;
        unsigned char* const read = plan_.run.data() + (KeepsLayout(first, end) ? 0 : end - first);
        if (!source_.Read(start, read, static_cast<size_t>(readSize)))
            return Fail("Error reading the source file.");
        const uint64_t runAt = data_;
        unsigned char* out = plan_.run.data();
        for (uint32_t i = first; i < end; ++i) {
            const uint32_t size = plan_.byteCounts[i];
            const unsigned char* in = read + (plan_.offsets[i] - start);
            if (in != out) std::memmove(out, in, size);
            if (plan_.sampleSwapUnit > 1) SwapSamples(out, size, plan_.sampleSwapUnit);
            if (size & 1) out[size] = 0;  // the pad byte, written rather than skipped
            out += Even(size);
            data_ = Even(data_ + size);
        }
        return WriteAt(runAt, plan_.run.data(), static_cast<size_t>(data_ - runAt));
    }

    // Writes `count` numbers at `at`, each `width` (2 or 4) bytes in the
    // destination order.
    bool WriteNumbers(uint64_t at, const uint32_t* numbers, uint32_t count, uint32_t width) {
        unsigned char buffer[kCopyBufferSize];
        for (uint32_t i = 0; i < count;) {
            const uint32_t n = std::min<uint32_t>(count - i, kCopyBufferSize / width);
            for (uint32_t k = 0; k < n; ++k) {
                if (width == 2) out_.Put16(static_cast<uint16_t>(numbers[i + k]), buffer + 2 * k);
                else out_.Put32(numbers[i + k], buffer + 4 * k);
            }
            if (!WriteAt(at + uint64_t{i} * width, buffer, n * width)) return false;
            i += n;
        }
        return true;
    }

    ConversionContext* ctx_;
    SourceDirectories& source_;
    PositionedFile& dest_;
    ByteOrderAccess out_;
    const PageCopyOptions& options_;
    PagePlan& plan_;
    uint64_t data_ = 0;          // next free destination offset
    uint32_t jpegBlockDest_ = 0; // where the old-style JPEG data went
};

}  // namespace

bool WritePage(ConversionContext* ctx, SourceDirectories& source, PositionedFile& dest, ByteOrder destOrder,
               const PageCopyOptions& options, PagePlan& plan, uint32_t ifd, uint32_t position,
               PageCopyResult* result) {
    return PageWriter(ctx, source, dest, destOrder, options, plan).Write(ifd, position, result);
}

}  // namespace zan

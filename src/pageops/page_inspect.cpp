// The inspect pass of a page copy: reads every entry, checks types and
// counts, checks that every value, directory and strip lies inside the
// source file, loads the strip offsets and byte counts, and works out an
// upper bound of the destination size.

#include <algorithm>

#include "pageops/page_plan.h"

namespace zan {
namespace {

constexpr char kUnmovableTables[] =
    "Old-style JPEG tables outside the JPEG interchange data cannot be copied.";

class PageInspector {
public:
    PageInspector(ConversionContext* ctx, SourceDirectories& source, ByteOrder destOrder,
                  const PageCopyOptions& options, PagePlan& plan)
        : ctx_(ctx), source_(source), destOrder_(destOrder), options_(options), plan_(plan) {}

    bool Inspect(uint32_t ifd, uint32_t position) {
        // What a page copy writes comes from the source, a few pad bytes and
        // widened offsets aside: a page that would write much more than the
        // source holds refers to the same data over and over.
        budget_ = std::min<uint64_t>(kMaxOffset, uint64_t{position} + 3 * source_.size() + 65536);
        uint64_t bound = position;
        return Inspect(ifd, DirKind::Page, &bound);
    }

private:
    bool Fail(const char* message) { return Refuse(ctx_, message); }
    const ByteOrderAccess& in() const { return source_.in(); }

    // The strip-count rule shared by offsets and byte counts: the first of
    // the two entries sets the count, the second must agree.
    bool TakeStripCount(const Entry& e, const char* mismatch) {
        if (stripCountKnown_ && e.count != plan_.stripCount) return Fail(mismatch);
        plan_.stripCount = e.count;
        stripCountKnown_ = true;
        if (e.type != kShort && e.type != kLong) return Fail("Unhandled TIFF value type.");
        return true;
    }

    bool InspectStripEntry(const Entry& e) {
        if (IsOffsets(e)) {
            if (!TakeStripCount(e, "Source num of strips and num of strip size do not match."))
                return false;
            if (plan_.offsets.present()) return Fail("Strip and Tile offsets both present.");
            plan_.offsetsType = e.type;
            plan_.offsetsByteSize = e.byteSize;
            return source_.LoadNumbers(e, plan_.offsets);
        }
        if (!TakeStripCount(e, "Source num of strips and num of stripsize do not match."))
            return false;
        if (plan_.byteCounts.present()) return Fail("Strip and Tile byte counts both present.");
        return source_.LoadNumbers(e, plan_.byteCounts, &plan_.totalBytes);
    }

    // Checks the strips once both arrays are known, and adds the offsets
    // array and the image data to the size bound.
    bool InspectStrips(uint64_t* bound) {
        if (plan_.offsets.present() != plan_.byteCounts.present())
            return Fail(plan_.offsets.present() ? "Source page has strip offsets but no byte counts."
                                           : "Source page has strip byte counts but no offsets.");
        if (!plan_.offsets.present()) return true;
        for (uint32_t i = 0; i < plan_.stripCount; ++i)
            if (uint64_t{plan_.offsets[i]} + plan_.byteCounts[i] > source_.size())
                return Fail("Source strip data lie beyond the end of the file.");
        // The run buffer need hold no more than the page's data with a pad
        // byte a strip.
        const auto runSize = static_cast<uint32_t>(
            std::min<uint64_t>(kRunBufferSize, plan_.totalBytes + uint64_t{plan_.stripCount} + 1));
        if (!plan_.newOffsets.Allocate(plan_.stripCount) || !plan_.run.Allocate(runSize))
            return Fail("Memory allocation error.");
        return Grow(bound, 4 * uint64_t{plan_.stripCount} + 1 + plan_.totalBytes + plan_.stripCount);
    }

    // Adds `bytes` (at an even offset) to the destination's size bound;
    // false (reported) once the bound passes what the page may write.
    bool Grow(uint64_t* bound, uint64_t bytes) {
        *bound = Even(*bound) + bytes;
        if (*bound <= budget_) return true;
        return Fail(*bound > kMaxOffset ? "Destination would exceed 4 GiB."
                                        : "Source page refers to the same data too many times.");
    }

    bool InspectSubDirectory(uint32_t offset, DirKind kind, uint64_t* bound) {
        if (plan_.FindSubDirectory(offset, kind)) return true;
        if (plan_.subDirectoryCount == kMostSubDirectories)
            return Fail("Source page has too many EXIF, GPS or Interoperability directories.");
        plan_.subDirectories[plan_.subDirectoryCount++] = PagePlan::SubDirectory{offset, kind, 0};
        return Inspect(offset, kind, bound);
    }

    // Types the copy can take: every known type, and IFD (13) for the
    // pointers it relocates, or anywhere when asked to (extraction copies
    // other IFD fields as the numbers they are).
    bool TypeAccepted(DirKind kind, const Entry& e) const {
        if (TiffTypeSize(e.type) == 0) return false;
        DirKind sub;
        return e.type != kIfd || options_.acceptIfdType || SubDirectoryOf(kind, e, &sub);
    }

    // Fields that hold file offsets the copy does not relocate would point
    // into the wrong place of the destination: such pages are refused.
    bool CheckOffsetFields(const Entry& e) {
        if (e.tag == kSubIfds) return Fail("Pages with SubIFDs cannot be copied.");
        if (e.tag == kJpegInterchange) {
            if (e.count != 1 || (e.type != kLong && e.type != kIfd) || e.value == 0 || e.value >= source_.size())
                return Fail("Source value lies beyond the end of the file.");
            plan_.jpegBlockAt = e.value;
        } else if (e.tag == kJpegInterchangeLength && e.count == 1 && (e.type == kLong || e.type == kShort)) {
            plan_.jpegBlockLength = e.type == kLong ? e.value : in().Get16(e.raw + 8);
        } else if (e.tag == kJpegQTables || e.tag == kJpegDcTables || e.tag == kJpegAcTables) {
            if (e.type != kLong || e.count == 0 || tableEntryCount_ == 3) return Fail(kUnmovableTables);
            tableEntries_[tableEntryCount_++] = e;
        }
        return true;
    }

    // The old-style JPEG data (JPEGInterchangeFormat) is copied as one
    // block: its length, or up to the first strip behind it when the page
    // gives none (libtiff then reads to the end of the file, and only as far
    // as the scan header). Its tables must lie inside it, so that they move
    // with it.
    bool InspectJpegBlock(uint64_t* bound) {
        if (plan_.jpegBlockAt == 0) return tableEntryCount_ == 0 || Fail(kUnmovableTables);
        uint64_t end = source_.size();
        if (plan_.jpegBlockLength != 0) end = std::min<uint64_t>(end, uint64_t{plan_.jpegBlockAt} + plan_.jpegBlockLength);
        else
            for (uint32_t i = 0; i < plan_.stripCount && plan_.offsets.present(); ++i)
                if (plan_.offsets[i] > plan_.jpegBlockAt) end = std::min<uint64_t>(end, plan_.offsets[i]);
        plan_.jpegBlockLength = static_cast<uint32_t>(end - plan_.jpegBlockAt);
        for (uint32_t t = 0; t < tableEntryCount_; ++t) {
            NumberArray tables(ctx_);
            if (!source_.LoadNumbers(tableEntries_[t], tables)) return false;
            for (uint32_t i = 0; i < tables.size(); ++i)
                if (tables[i] < plan_.jpegBlockAt || tables[i] >= end) return Fail(kUnmovableTables);
        }
        return Grow(bound, plan_.jpegBlockLength);
    }

    // First pass over a directory: every check, no writing.
    bool Inspect(uint32_t ifd, DirKind kind, uint64_t* bound) {
        uint16_t count = 0;
        ByteBuffer directory(ctx_);
        if (!source_.LoadDirectory(ifd, directory, &count, "Source directory lies beyond the end of the file."))
            return false;
        if (!Grow(bound, 2 + 12u * uint64_t{count} + 4)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const Entry e = source_.EntryAt(directory, i);
            if (!TypeAccepted(kind, e)) return Fail("Unhandled TIFF TYPE.");
            if (kind == DirKind::Page && (IsOffsets(e) || IsByteCounts(e)) && !InspectStripEntry(e))
                return false;
            if (kind == DirKind::Page && (!NoteSampleLayout(e) || !CheckOffsetFields(e))) return false;
            DirKind sub;
            if (e.byteSize <= 4 && SubDirectoryOf(kind, e, &sub)) {
                if (!InspectSubDirectory(e.value, sub, bound)) return false;
            } else if (e.byteSize > 4 && !(kind == DirKind::Page && IsOffsets(e))) {
                if (uint64_t{e.value} + e.byteSize > source_.size())
                    return Fail("Source value lies beyond the end of the file.");
                if (options_.convertByteOrder && e.type == kDouble) return Fail("Unhandled type.");
                if (!Grow(bound, e.byteSize)) return false;
            }
        }
        return kind != DirKind::Page || (InspectStrips(bound) && InspectJpegBlock(bound) && ChooseSampleSwap());
    }

    // Remembers the page's BitsPerSample (all values must agree when they
    // are wide) and Compression.
    // Both may be stored as SHORT or as LONG.
    bool NoteSampleLayout(const Entry& e) {
        const bool number = e.type == kShort || e.type == kLong;
        if (e.tag == kCompression && number && e.count == 1) {
            compression_ = e.type == kShort ? in().Get16(e.raw + 8) : e.value;
        } else if (e.tag == kBitsPerSample && number && e.count > 0) {
            NumberArray bits(ctx_);
            if (!source_.LoadNumbers(e, bits)) return false;
            bitsPerSample_ = bits[0];
            for (uint32_t i = 1; i < e.count; ++i)
                if (bits[i] != bits[0]) mixedBits_ = true;
        }
        return true;
    }

    // Samples of 16, 24, 32 and 64 bits (and 128-bit complex samples, as two
    // 64-bit halves) are stored in the file's byte order, as readers swap
    // them. Changing the order swaps them in uncompressed data; compressed
    // data would have to be decoded, so such a page is refused.
    bool ChooseSampleSwap() {
        if (!options_.convertByteOrder || in().order() == destOrder_) return true;
        uint32_t unit = 0;
        switch (bitsPerSample_) {
        case 16: unit = 2; break;
        case 24: unit = 3; break;
        case 32: unit = 4; break;
        case 64: case 128: unit = 8; break;
        default: return true;
        }
        if (compression_ != 1 || mixedBits_)
            return Fail("Page samples of more than 8 bits cannot change byte order without decoding.");
        plan_.sampleSwapUnit = unit;
        return true;
    }

    ConversionContext* ctx_;
    SourceDirectories& source_;
    ByteOrder destOrder_;
    const PageCopyOptions& options_;
    PagePlan& plan_;
    uint64_t budget_ = kMaxOffset;  // the most the destination may grow to for this page
    bool stripCountKnown_ = false;
    uint32_t compression_ = 1;      // Compression of the page (1 when absent)
    uint32_t bitsPerSample_ = 1;    // first BitsPerSample value (1 when absent)
    bool mixedBits_ = false;        // BitsPerSample values differ
    Entry tableEntries_[3];         // old-style JPEG tables, which point into the JPEG data
    uint32_t tableEntryCount_ = 0;
};

}  // namespace

bool InspectPage(ConversionContext* ctx, SourceDirectories& source, uint32_t ifd, uint32_t position,
                 ByteOrder destOrder, const PageCopyOptions& options, PagePlan* plan) {
    return PageInspector(ctx, source, destOrder, options, *plan).Inspect(ifd, position);
}

}  // namespace zan

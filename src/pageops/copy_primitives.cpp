/*
 * Reads the source's directories, entries and SHORT or LONG numbers with each read checked against
 * the file's size, and tells which sub-directory a pointer entry leads to. Every failure is
 * reported through Refuse, so each loader returns false only after a message.
 */
#include "pageops/copy_primitives.h"

#include <algorithm>

#include "pivlo/pivlo.h"

namespace zan {

bool Refuse(ConversionContext* ctx, const char* message) {
    zanError(ctx, message);
    return false;
}

bool SubDirectoryOf(DirKind kind, const Entry& e, DirKind* sub) {
    // Only a single nonzero LONG or IFD value counts as a pointer; any other entry with these tags
    // is copied as an ordinary entry.
    if (e.count != 1 || (e.type != kLong && e.type != kIfd) || e.value == 0) return false;
    if (kind == DirKind::Page && e.tag == kExifIfd) *sub = DirKind::Exif;
    else if (kind == DirKind::Page && e.tag == kGpsIfd) *sub = DirKind::Gps;
    else if (kind == DirKind::Exif && e.tag == kInteropIfd) *sub = DirKind::Interop;
    else return false;
    return true;
}

bool SourceDirectories::LoadDirectory(uint32_t ifd, ByteBuffer& image, uint16_t* count, const char* beyond) {
    unsigned char bytes[2];
    if (uint64_t{ifd} + 2 > size_ || !file_.Read(ifd, bytes, 2)) return Fail(beyond);
    *count = in_.Get16(bytes);
    // Example: count 3 gives 12 × 3 + 4 = 40 bytes, the entries plus the 4-byte next-directory
    // link; count is at most 65535, so this cannot overflow.
    const uint32_t size = 12u * *count + 4;
    // Summed in 64 bits, so an offset near 4 GiB cannot wrap past the size check.
    if (uint64_t{ifd} + 2 + size > size_) return Fail(beyond);
    if (!image.Allocate(size)) return Fail("Memory allocation error.");
    return file_.Read(uint64_t{ifd} + 2, image.data(), size) || Fail(beyond);
}

Entry SourceDirectories::EntryAt(const ByteBuffer& image, uint32_t index) const {
    Entry e;
    // The raw 12 bytes are kept alongside the decoded fields.
    std::memcpy(e.raw, image.data() + 12u * index, 12);
    e.tag = in_.Get16(e.raw);
    e.type = in_.Get16(e.raw + 2);
    e.count = in_.Get32(e.raw + 4);
    // 64 bits, so even count 0xFFFFFFFF of 8-byte values cannot overflow.
    e.byteSize = uint64_t{e.count} * TiffTypeSize(e.type);
    e.value = in_.Get32(e.raw + 8);
    return e;
}

bool SourceDirectories::LoadNumbers(const Entry& e, NumberArray& array, uint64_t* total) {
    // The numbers must be in the file before memory is taken for them.
    if (e.byteSize > 4 && uint64_t{e.value} + e.byteSize > size_)
        return Fail("Source value lies beyond the end of the file.");
    if (!array.Allocate(e.count)) return Fail("Memory allocation error.");
    // Any type but SHORT is read as 4-byte numbers.
    const uint32_t width = e.type == kShort ? 2 : 4;
    if (e.byteSize <= 4) {
        // Inline values: two SHORTs at bytes 8 and 10, or one LONG at byte 8.
        for (uint32_t i = 0; i < e.count && i < 4 / width; ++i)
            array[i] = width == 2 ? in_.Get16(e.raw + 8 + 2 * i) : in_.Get32(e.raw + 8);
    } else {
        unsigned char chunk[kCopyBufferSize];
        for (uint32_t i = 0; i < e.count;) {
            // Example: SHORT values are read at most 32768 to a chunk.
            const uint32_t n = std::min<uint32_t>(e.count - i, kCopyBufferSize / width);
            if (!file_.Read(uint64_t{e.value} + uint64_t{i} * width, chunk, n * width))
                return Fail("Source value lies beyond the end of the file.");
            for (uint32_t k = 0; k < n; ++k, ++i)
                array[i] = width == 2 ? in_.Get16(chunk + 2 * k) : in_.Get32(chunk + 4 * k);
        }
    }
    // Adds to `*total` without clearing it first.
    if (total)
        for (uint32_t i = 0; i < e.count; ++i) *total += array[i];
    return true;
}

}  // namespace zan

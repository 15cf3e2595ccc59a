/*
 * Reads a TIFF's stored structure without the codec. ByteOrderAccess converts 16- and 32-bit
 * fields through the host's accessors in one byte order. TiffBytes gives bound-checked reads from
 * a file or memory. ReadTiffHeader takes the order and first directory offset from the first 8
 * bytes. NextDirectory then steps from a directory to its link, and needs that order.
 */
#include "frame/file_structure.h"

#include <cstring>

#include "pivlo/pivlo.h"

namespace zan {

uint16_t ByteOrderAccess::Get16(const unsigned char* b) const {
    return order_ == ByteOrder::Little ? zanGetUINT16Little(ctx_, b) : zanGetUINT16Big(ctx_, b);
}
uint32_t ByteOrderAccess::Get32(const unsigned char* b) const {
    return order_ == ByteOrder::Little ? zanGetUINT32Little(ctx_, b) : zanGetUINT32Big(ctx_, b);
}
void ByteOrderAccess::Put16(uint16_t v, unsigned char* b) const {
    if (order_ == ByteOrder::Little) zanMake2ByteIntLittle(ctx_, v, b);
    else zanMake2ByteIntBig(ctx_, v, b);
}
void ByteOrderAccess::Put32(uint32_t v, unsigned char* b) const {
    if (order_ == ByteOrder::Little) zanMake4ByteIntLittle(ctx_, v, b);
    else zanMake4ByteIntBig(ctx_, v, b);
}

bool FileTiffBytes::Read(uint64_t offset, void* buffer, size_t n) {
    // Testing n against size() - offset, once offset is known not to exceed size(), avoids the
    // overflow offset + n could give.
    if (offset > size() || n > size() - offset) return false;
    return file_.Read(base_ + offset, buffer, n);
}

bool MemoryTiffBytes::Read(uint64_t offset, void* buffer, size_t n) {
    // A null buffer is refused before any copy.
    if (!data_ || offset > size() || n > size() - offset) return false;
    std::memcpy(buffer, data_ + offset, n);
    return true;
}

namespace {

HeaderResult HeaderOf(ConversionContext* ctx, const unsigned char header[8], ByteOrder* order, uint32_t* firstIfd) {
    // Both bytes must match: "IM" or "MI" is NotTiff.
    if ((header[0] != 'I' && header[0] != 'M') || header[1] != header[0]) return HeaderResult::NotTiff;
    *order = header[0] == 'I' ? ByteOrder::Little : ByteOrder::Big;
    const ByteOrderAccess access(ctx, *order);
    if (access.Get16(header + 2) != 42) return HeaderResult::BadIdentifier;
    *firstIfd = access.Get32(header + 4);
    return HeaderResult::Ok;
}

}  // namespace

HeaderResult ReadTiffHeader(ConversionContext* ctx, TiffBytes& bytes, ByteOrder* order, uint32_t* firstIfd) {
    unsigned char header[8];
    if (!bytes.Read(0, header, sizeof header)) return HeaderResult::NotTiff;
    return HeaderOf(ctx, header, order, firstIfd);
}

bool NextDirectory(ConversionContext* ctx, TiffBytes& bytes, ByteOrder order, uint32_t offset, uint32_t* next,
                   uint32_t* nextField) {
    const ByteOrderAccess access(ctx, order);
    unsigned char count[2];
    if (!bytes.Read(offset, count, 2)) return false;
    // Entries are 12 bytes after a 2-byte count: offset 8 with 10 entries puts the link at 8 + 2 +
    // 120 = 130. Summing in 64 bits keeps this from wrapping.
    const uint64_t field = uint64_t{offset} + 2 + 12u * access.Get16(count);
    unsigned char link[4];
    // A link field past 32-bit offsets is refused before reading.
    if (field > UINT32_MAX || !bytes.Read(field, link, 4)) return false;
    *next = access.Get32(link);
    if (nextField) *nextField = static_cast<uint32_t>(field);
    return true;
}

}  // namespace zan

// The TIFF file structure as stored, read without the codec: the header's
// byte order and first directory, and the chain of image file directories
// followed by their links. Offsets are those of the TIFF, from its header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame/positioned_file.h"
#include "frame/tiff_structure.h"
#include "zantiff/conversion_context.h"

namespace zan {

enum class ByteOrder { Little, Big };

// Reads and stores 16- and 32-bit numbers in one byte order through the
// host's accessors.
class ByteOrderAccess {
public:
    ByteOrderAccess(ConversionContext* ctx, ByteOrder order) : ctx_(ctx), order_(order) {}
    ByteOrder order() const { return order_; }
    uint16_t Get16(const unsigned char* bytes) const;
    uint32_t Get32(const unsigned char* bytes) const;
    void Put16(uint16_t value, unsigned char* bytes) const;
    void Put32(uint32_t value, unsigned char* bytes) const;

private:
    ConversionContext* ctx_;
    ByteOrder order_;
};

// The bytes of a TIFF: `size` of them, read at offsets from its header.
class TiffBytes {
public:
    explicit TiffBytes(uint64_t size) : size_(size) {}
    virtual ~TiffBytes() = default;
    uint64_t size() const { return size_; }
    // Reads n bytes at `offset`; false when they are not all there.
    virtual bool Read(uint64_t offset, void* buffer, size_t n) = 0;

private:
    uint64_t size_;
};

// A TIFF in a file, from `base` on.
class FileTiffBytes : public TiffBytes {
public:
    FileTiffBytes(PositionedFile& file, uint64_t base, uint64_t size) : TiffBytes(size), file_(file), base_(base) {}
    bool Read(uint64_t offset, void* buffer, size_t n) override;

private:
    PositionedFile& file_;
    uint64_t base_;
};

// A TIFF held in memory.
class MemoryTiffBytes : public TiffBytes {
public:
    MemoryTiffBytes(const uint8_t* data, uint64_t size) : TiffBytes(size), data_(data) {}
    bool Read(uint64_t offset, void* buffer, size_t n) override;

private:
    const uint8_t* data_;
};

enum class HeaderResult { Ok, NotTiff, BadIdentifier };

// Reads the 8-byte header at the start of `bytes`: byte order ("II" or
// "MM") and identifier 42; gives the order and the first IFD offset.
HeaderResult ReadTiffHeader(ConversionContext* ctx, TiffBytes& bytes, ByteOrder* order, uint32_t* firstIfd);

// Steps over the directory at `offset`: gives its next-IFD offset and the
// offset of that field. False when the directory does not lie wholly within
// the TIFF or cannot be read.
bool NextDirectory(ConversionContext* ctx, TiffBytes& bytes, ByteOrder order, uint32_t offset, uint32_t* next,
                   uint32_t* nextField = nullptr);

enum class ChainResult { End, Stopped, Loop, Damaged };

// Calls visit(directory offset, offset of its next-IFD field) for every
// directory of the chain from `first`, until the chain ends or visit returns
// false. A chain that returns to a directory already visited is reported as
// Loop (Brent's cycle detection: no memory, at most a few extra steps), one
// that leaves the file as Damaged.
template <typename Visit>
ChainResult WalkChain(ConversionContext* ctx, TiffBytes& bytes, ByteOrder order, uint32_t first, Visit visit) {
    ChainResult stopped = ChainResult::Stopped;
    const ChainEnd end = FollowChain(first, [&](uint32_t current, uint32_t* next) {
        uint32_t nextField = 0;
        if (!NextDirectory(ctx, bytes, order, current, next, &nextField)) {
            stopped = ChainResult::Damaged;
            return false;
        }
        return visit(current, nextField);
    });
    return end == ChainEnd::End ? ChainResult::End : end == ChainEnd::Loop ? ChainResult::Loop : stopped;
}

}  // namespace zan

// The pieces both passes of a page copy use: the copy's constants, host
// arrays, and the source's directories, entries and numbers read with every
// read checked against the file's size.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/file_structure.h"
#include "frame/host_memory.h"
#include "frame/positioned_file.h"
#include "zantiff/conversion_context.h"

namespace zan {

inline constexpr uint16_t kNewSubfileType = 254, kPageNumber = 297;
inline constexpr uint16_t kBitsPerSample = 258, kCompression = 259;
inline constexpr uint16_t kJpegInterchange = 513, kJpegInterchangeLength = 514;
inline constexpr uint16_t kJpegQTables = 519, kJpegDcTables = 520, kJpegAcTables = 521;
inline constexpr uint16_t kShort = 3, kLong = 4, kDouble = 12, kIfd = 13;
inline constexpr uint32_t kMaxOffset = std::numeric_limits<uint32_t>::max();

// Values and strips pass through a buffer of this size (a multiple of every
// value size, so that a chunk never splits a value).
inline constexpr size_t kCopyBufferSize = 64 * 1024;

// Strips that lie in ascending order with gaps of at most kRunGap bytes
// are read together, up to this many bytes a run.
inline constexpr uint32_t kRunBufferSize = 1024 * 1024;
inline constexpr uint32_t kRunGap = 4096;

// Kind of directory being copied: the page itself, or one its pointer
// entries lead to (EXIF and GPS from the page, Interoperability from EXIF).
enum class DirKind { Page, Exif, Gps, Interop };

// EXIF, GPS and Interoperability directories a page may have: a real page
// has one of each at most; repeated pointers to one directory share it.
inline constexpr uint32_t kMostSubDirectories = 64;

inline constexpr char kUnmovableTables[] =
    "Old-style JPEG tables outside the JPEG interchange data cannot be copied.";

inline uint64_t Even(uint64_t position) { return position + (position & 1); }

// Width of the numbers a type's values are converted by: 2 or 4 bytes (a
// RATIONAL is two 4-byte numbers); 0 for bytes, which need no conversion.
inline uint32_t ConversionUnit(uint16_t type) {
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 5: case 9: case 10: case 11: case 13: return 4;
    default: return 0;
    }
}

struct Entry {
    unsigned char raw[12];
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t byteSize = 0;  // count x type size
    uint32_t value = 0;     // the value field as a number (an offset when byteSize > 4)
};

// An array of `T` from the job's allocator, taken once by Allocate and
// given back when the array goes.
template <typename T>
class HostArray {
public:
    explicit HostArray(ConversionContext* ctx) : ctx_(ctx) {}
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    ~HostArray() { ReleaseBlock(ctx_, data_); }
    bool Allocate(uint32_t count) {
        if (data_ || count > kMaxOffset / sizeof(T)) return false;
        data_ = static_cast<T*>(AllocateBlock(ctx_, static_cast<uint32_t>((count ? count : 1) * sizeof(T))));
        size_ = data_ ? count : 0;
        return data_ != nullptr;
    }
    bool present() const { return data_ != nullptr; }
    T* data() const { return data_; }
    uint32_t size() const { return size_; }
    T& operator[](uint32_t i) { return data_[i]; }
    T operator[](uint32_t i) const { return data_[i]; }

private:
    ConversionContext* ctx_;
    T* data_ = nullptr;
    uint32_t size_ = 0;
};

using NumberArray = HostArray<uint32_t>;
using ByteBuffer = HostArray<unsigned char>;

// Reports `message`; false.
bool Refuse(ConversionContext* ctx, const char* message);

inline bool IsOffsets(const Entry& e) { return e.tag == kStripOffsets || e.tag == kTileOffsets; }
inline bool IsByteCounts(const Entry& e) { return e.tag == kStripByteCounts || e.tag == kTileByteCounts; }

// The directory an entry of a `kind` directory points to, if the entry is
// such a pointer.
bool SubDirectoryOf(DirKind kind, const Entry& e, DirKind* sub);

// The source's directories, read through its file.
class SourceDirectories {
public:
    SourceDirectories(ConversionContext* ctx, PositionedFile& file, uint64_t size, ByteOrder order)
        : ctx_(ctx), file_(file), size_(size), in_(ctx, order) {}

    uint64_t size() const { return size_; }
    const ByteOrderAccess& in() const { return in_; }
    bool Read(uint64_t at, void* buffer, size_t n) { return file_.Read(at, buffer, n); }

    // Reads the directory at `ifd` at once: its entry count into `count`,
    // its entries and next-directory link into `image`. Reports `beyond`
    // when the directory does not lie wholly inside the source.
    bool LoadDirectory(uint32_t ifd, ByteBuffer& image, uint16_t* count, const char* beyond);

    // Entry `index` of a directory loaded by LoadDirectory.
    Entry EntryAt(const ByteBuffer& image, uint32_t index) const;

    // Loads the SHORT or LONG numbers of `e` (strip offsets, byte counts,
    // ...) into `array`: from the entry when they fit in it, else from the
    // source, widened to 32 bits; adds them to `total` when given.
    bool LoadNumbers(const Entry& e, NumberArray& array, uint64_t* total = nullptr);

private:
    bool Fail(const char* message) { return Refuse(ctx_, message); }

    ConversionContext* ctx_;
    PositionedFile& file_;
    uint64_t size_;
    ByteOrderAccess in_;
};

}  // namespace zan

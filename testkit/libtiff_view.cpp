/*
 * Lets libtiff read a TIFF held in a byte vector through client procedures over a MemoryFile
 * cursor; writes are refused and every message is swallowed. LibtiffView wraps the resulting codec
 * object for queries of size, raw chunks, decoded data and directory listings. The free functions
 * each open a view for one job: decoding every page, dumping one page with its EXIF directory, or
 * overwriting one strip.
 */
#include "testkit/libtiff_view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zantest {
namespace {

struct MemoryFile {
    const Bytes* bytes;
    uint64_t position;
};

tmsize_t Read(thandle_t h, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // A position past the end, which Seek allows, reads as end of file; otherwise at most the
    // bytes left are copied.
    if (f->position >= f->bytes->size()) return 0;
    const auto count = std::min<uint64_t>(static_cast<uint64_t>(n), f->bytes->size() - f->position);
    std::memcpy(buffer, f->bytes->data() + f->position, static_cast<size_t>(count));
    f->position += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
toff_t Seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->position = offset;
    else if (whence == SEEK_CUR) f->position += offset;
    else f->position = f->bytes->size() + offset;
    return f->position;
}
int Close(thandle_t h) {
    // Once the open succeeds the codec object owns the MemoryFile, and TIFFClose frees it through
    // this procedure.
    delete static_cast<MemoryFile*>(h);
    return 0;
}
toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes->size(); }
// The bytes serve as libtiff's mapping of the file, as a mapped file would
// (libtiff reads some layouts differently when mapped).
int Map(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<uint8_t*>(f->bytes->data());
    *size = f->bytes->size();
    return 1;
}
void Unmap(thandle_t, void*, toff_t) {}
// Returning nonzero tells libtiff that the message was handled, so the process-wide handlers are
// not called.
int Drop(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The largest strip or tile decoded whole.
constexpr tmsize_t kLargestChunk = tmsize_t{256} << 20;

}  // namespace

TIFF* OpenWithLibtiff(const Bytes& bytes, const char* mode) {
    auto* file = new MemoryFile{&bytes, 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Drop, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Drop, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", mode, file, Read, Write, Seek, Close, Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) delete file;  // libtiff calls Close only from TIFFClose, never after a failed open
    return tif;
}

uint32_t LibtiffView::Width() const {
    uint32_t width = 0;
    if (tif_) TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width);
    return width;
}

uint32_t LibtiffView::Height() const {
    uint32_t height = 0;
    if (tif_) TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height);
    return height;
}

LibtiffView::Chunk LibtiffView::ChunkAt(uint32_t index) const {
    if (!tif_) return {};
    return {TIFFGetStrileOffset(tif_, index), TIFFGetStrileByteCount(tif_, index)};
}

Bytes LibtiffView::Raw(const Bytes& bytes, uint32_t index) const {
    const Chunk chunk = ChunkAt(index);
    if (chunk.offset > bytes.size() || chunk.size > bytes.size() - chunk.offset) return {};
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(chunk.size));
}

Bytes LibtiffView::Decoded(bool* complete) const {
    Bytes data;
    bool all = tif_ != nullptr;
    if (tif_) {
        const bool tiled = TIFFIsTiled(tif_);
        const tmsize_t size = tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
        const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
        // A chunk size that is zero, negative or above 256 MiB (268,435,456 bytes) decodes nothing
        // and reports the page incomplete.
        all = size > 0 && size <= kLargestChunk;
        Bytes chunk(all ? static_cast<size_t>(size) : 0);
        for (uint32_t i = 0; all && i < chunks; ++i) {
            const tmsize_t n = tiled ? TIFFReadEncodedTile(tif_, i, chunk.data(), size)
                                     : TIFFReadEncodedStrip(tif_, i, chunk.data(), size);
            // After a failed chunk the all test ends the loop, so data holds only the chunks
            // before it.
            if (n < 0) {
                all = false;
                continue;
            }
            // Only the n bytes returned are kept, so a short last strip adds fewer bytes than the
            // buffer holds.
            data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        }
    }
    if (complete) *complete = all;
    return data;
}

std::string LibtiffView::Listing() const {
    // TIFFPrintDirectory writes to a FILE, so the text goes through a temporary file and is read
    // back after rewinding.
    FILE* text = tif_ ? std::tmpfile() : nullptr;
    if (!text) return {};
    TIFFPrintDirectory(tif_, text, 0);
    std::string out;
    std::rewind(text);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, text)) > 0) out.append(buffer, n);
    std::fclose(text);
    return out;
}

std::vector<DecodedPage> DecodeWithLibtiff(const Bytes& tiff) {
    std::vector<DecodedPage> pages;
    LibtiffView view(tiff);
    if (!view) return pages;
    do {
        pages.push_back({view.Width(), view.Height(), view.Decoded()});
    } while (TIFFReadDirectory(view.get()));
    return pages;
}

PageDump DumpPage(const Bytes& tiff, uint32_t page) {
    PageDump dump;
    // The c in the mode turns off libtiff's strip chopping, so strips are decoded as they are
    // stored.
    LibtiffView view(tiff, "rc");
    if (!view.Select(page)) return dump;
    dump.ok = true;
    dump.tags = view.Listing();
    dump.data = view.Decoded(&dump.dataComplete);
    uint64_t exif = 0;
    // TIFFReadEXIFDirectory makes the EXIF directory current, so the page's listing and data must
    // be taken before this call.
    if (TIFFGetField(view.get(), TIFFTAG_EXIFIFD, &exif) && TIFFReadEXIFDirectory(view.get(), exif))
        dump.exifTags = view.Listing();
    return dump;
}

Bytes RawChunk(const Bytes& tiff) {
    LibtiffView view(tiff);
    return view.Raw(tiff);
}

Bytes WithGarbageStrip(Bytes tiff, uint32_t strip) {
    LibtiffView::Chunk chunk;
    {
        // The view is closed before the bytes change, because its MemoryFile points into tiff and
        // libtiff maps those same bytes.
        LibtiffView view(tiff);
        chunk = view.ChunkAt(strip);
    }
    // A chunk that reaches past the end leaves tiff unchanged. A failed open yields an empty
    // chunk, which fills nothing.
    if (chunk.offset <= tiff.size() && chunk.size <= tiff.size() - chunk.offset)
        std::fill_n(tiff.begin() + static_cast<std::ptrdiff_t>(chunk.offset), chunk.size, 0xFF);
    return tiff;
}

}  // namespace zantest

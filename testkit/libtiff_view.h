// libtiff's own view of a TIFF held in memory: the reference the module's
// results are read back with and compared against. libtiff reads the bytes
// through a client of its own (64-bit procedures, no file), and its messages
// go to handlers of that codec object, which drop them: the process-wide
// handlers are never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

namespace zantest {

using Bytes = std::vector<uint8_t>;

// A codec object over `bytes`, which must outlive it; null when libtiff
// cannot open them. Close with TIFFClose.
TIFF* OpenWithLibtiff(const Bytes& bytes, const char* mode = "r");

class LibtiffView {
public:
    explicit LibtiffView(const Bytes& bytes, const char* mode = "r") : tif_(OpenWithLibtiff(bytes, mode)) {}
    ~LibtiffView() {
        if (tif_) TIFFClose(tif_);
    }
    LibtiffView(const LibtiffView&) = delete;
    LibtiffView& operator=(const LibtiffView&) = delete;

    explicit operator bool() const { return tif_ != nullptr; }
    TIFF* get() const { return tif_; }

    // Makes page `page` (from 0) current; false when libtiff cannot reach it.
    bool Select(uint32_t page) { return tif_ && TIFFSetDirectory(tif_, static_cast<tdir_t>(page)); }
    uint32_t Width() const;
    uint32_t Height() const;

    // Strip or tile `index` of the current page as stored.
    struct Chunk {
        uint64_t offset = 0, size = 0;
    };
    Chunk ChunkAt(uint32_t index = 0) const;
    Bytes Raw(const Bytes& bytes, uint32_t index = 0) const;

    // Every strip or tile of the current page decoded, in order; `complete`
    // tells whether all of them decoded.
    Bytes Decoded(bool* complete = nullptr) const;
    // The current page's listing by TIFFPrintDirectory.
    std::string Listing() const;

private:
    TIFF* tif_;
};

// What libtiff sees in a TIFF: page count and, per page, size and pixels.
struct DecodedPage {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels;  // every strip decoded, in order
    bool operator==(const DecodedPage&) const = default;
};
std::vector<DecodedPage> DecodeWithLibtiff(const Bytes& tiff);

// What libtiff reports of one page (0-based): TIFFPrintDirectory's text of
// the image directory, then of its EXIF directory when it has one, and every
// strip or tile decoded. `ok` is false when libtiff cannot open the file or
// reach the page.
struct PageDump {
    bool ok = false;
    std::string tags;
    std::string exifTags;
    Bytes data;
    bool dataComplete = true;  // every strip or tile decoded
};
PageDump DumpPage(const Bytes& tiff, uint32_t page);

// The first strip (or tile) of the first page as stored.
Bytes RawChunk(const Bytes& tiff);

// `tiff` with the data of strip `strip` of its first page overwritten with
// 0xFF bytes (which no LZW or Deflate stream holds).
Bytes WithGarbageStrip(Bytes tiff, uint32_t strip);

}  // namespace zantest

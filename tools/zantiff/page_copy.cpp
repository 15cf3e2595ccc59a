/*
 * Copies every page of a TIFF file into a writer job. For each page, a fresh reader context is
 * opened on the same file. The page's description chooses the writer's colour space and
 * compression. The page's lines are then read and written one at a time, and zanTIFFNextImage
 * closes the page. The reader context sends its messages to the writer's handlers and owns a
 * metadata list, which the writer borrows as writeMetadataList only while that page is written.
 * The loop bound starts at one and becomes the page count reported by each page read.
 */
#include "page_copy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "pivlo/pivlo.h"

namespace zantool {
namespace {

// A reading job for one page whose messages go where the writer's go.
class PageReader {
public:
    // Takes the writer's message handlers and user data so the reader's errors land where the
    // writer's do, and asks for lines at 16 bits per sample.
    PageReader(const ConversionContext* writer, FILE* file, int32_t page, bool dropExtras) {
        pivloInitContext(&ctx_);
        ctx_.hostMessageProc = writer->hostMessageProc;
        ctx_.hostUserData = writer->hostUserData;
        ctx_.errorProc = writer->errorProc;
        ctx_.warningProc = writer->warningProc;
        ctx_.errorProcEx = writer->errorProcEx;
        ctx_.warningProcEx = writer->warningProcEx;
        ctx_.messageUserData = writer->messageUserData;
        ctx_.useExMessageProcs = writer->useExMessageProcs;
        ctx_.sourceKind = ZAN_SOURCE_FILE;
        ctx_.sourceFp = file;
        ctx_.pageNumber = page;
        ctx_.outputBitsPerSample = 16;
        ctx_.dropExtraSamples = dropExtras;
        ctx_.metadataList = list_ = pivloCreateMetadataList(nullptr, nullptr);
    }
    // The metadata list is freed last, after the context that points to it has been torn down.
    ~PageReader() {
        zanDestroyTIFF(&ctx_);
        pivloReleaseContext(&ctx_);
        pivloDestroyMetadataList(list_);
    }
    ConversionContext* get() { return &ctx_; }
    ConversionContext* operator->() { return &ctx_; }
    MetadataList* metadata() { return list_; }

private:
    ConversionContext ctx_{};
    MetadataList* list_ = nullptr;
};

// The writer's colour space for the lines the reader delivers; 0 when the
// writer has none for them.
uint32_t ColourSpaceOf(const ConversionContext* page) {
    const uint32_t samples = page->samplesPerPixel;
    switch (page->imageType) {
    case ZAN_IMAGE_BILEVEL_WHITE_IS_ZERO:
    case ZAN_IMAGE_BILEVEL_BLACK_IS_ZERO:
        return samples == 1 ? ZAN_COLORSPACE_BILEVEL : 0;
    case ZAN_IMAGE_GREY_WHITE_IS_ZERO:
    case ZAN_IMAGE_GREY_BLACK_IS_ZERO:
        return samples == 1 ? ZAN_COLORSPACE_GREY : samples == 2 ? ZAN_COLORSPACE_GREY_ALPHA : 0;
    // A palette page maps to RGB whatever its samples per pixel.
    case ZAN_IMAGE_PALETTE: return ZAN_COLORSPACE_RGB;
    case ZAN_IMAGE_RGB:
        return samples == 3 ? ZAN_COLORSPACE_RGB : samples == 4 ? ZAN_COLORSPACE_RGB_ALPHA : 0;
    case ZAN_IMAGE_YCBCR:  // JPEG pages come as RGB
        return page->compression == ZAN_COMPRESSION_JPEG && samples == 3 ? ZAN_COLORSPACE_RGB : 0;
    case ZAN_IMAGE_CMYK: return samples == 4 ? ZAN_COLORSPACE_CMYK : 0;
    case ZAN_IMAGE_SEPARATED: return ZAN_COLORSPACE_SEPARATED;
    default: return 0;
    }
}

// The compression the copy is written with: the caller's, else the
// source's where the writer has it for the page, else LZW (Group 4 for
// bi-level pages).
uint32_t CompressionFor(const ConversionContext* page, uint32_t colourSpace, uint32_t wanted) {
    // For example, a bilevel PackBits page is neither fax nor uncompressed, so it gets G4. An
    // 8-bit grey JPEG page keeps JPEG, while a 16-bit JPEG page or an RGB-with-alpha JPEG page
    // falls to LZW.
    if (wanted) return wanted;
    const uint32_t source = page->compression;
    const bool bilevel = colourSpace == ZAN_COLORSPACE_BILEVEL;
    if (bilevel) {
        const bool fax = source == ZAN_COMPRESSION_CCITT_G3 || source == ZAN_COMPRESSION_CCITT_G4;
        return fax || source == ZAN_COMPRESSION_NONE ? source : uint32_t{ZAN_COMPRESSION_CCITT_G4};
    }
    switch (source) {
    case ZAN_COMPRESSION_NONE:
    case ZAN_COMPRESSION_PACKBITS:
    case ZAN_COMPRESSION_LZW:
        return source;
    case ZAN_COMPRESSION_JPEG:
        return page->bitsPerSample == 8 && (colourSpace == ZAN_COLORSPACE_RGB || colourSpace == ZAN_COLORSPACE_GREY)
                   ? source
                   : uint32_t{ZAN_COMPRESSION_LZW};
    default:
        return ZAN_COMPRESSION_LZW;
    }
}

// Fills the writer's job from the page description. Only 16-bit pages are written at 16 bits; any
// other depth, 1-bit included, is given as 8. The metadata list is only borrowed, and CopyPages
// clears it after the page.
void Describe(ConversionContext* writer, ConversionContext* page, uint32_t colourSpace, const CopyOptions& options) {
    const bool sixteen = page->bitsPerSample == 16;
    writer->outputColorSpace = colourSpace;
    writer->imageWidth = page->imageWidth;
    writer->imageHeight = page->imageHeight;
    writer->bitsPerSample = sixteen ? 16 : 8;
    writer->outputBitsPerSample = sixteen ? 16 : 8;
    writer->whiteIsZero = page->imageType == ZAN_IMAGE_BILEVEL_WHITE_IS_ZERO;
    writer->componentCount = page->samplesPerPixel;
    writer->outputCompression = CompressionFor(page, colourSpace, options.compression);
    writer->lzwPredictor = options.lzwPredictor;
    writer->outputXResolution = page->xResolution;
    writer->outputYResolution = page->yResolution;
    writer->outputOrientation = page->orientation;
    writer->writeMetadataList = page->metadataList;
}

// Puts the planes of a separate-planes line pixel by pixel.
void Interleave(const std::vector<uint8_t>& line, std::vector<uint8_t>& out, uint32_t width, uint32_t samples,
                size_t sampleBytes) {
    // Sample s of pixel x moves from s*width+x to x*samples+s. For example, with width 2 and three
    // one-byte samples, R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1.
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t s = 0; s < samples; ++s)
            std::memcpy(&out[(static_cast<size_t>(x) * samples + s) * sampleBytes],
                        &line[(static_cast<size_t>(s) * width + x) * sampleBytes], sampleBytes);
}

bool CopyRows(ConversionContext* writer, ConversionContext* page) {
    // Room for 16-bit samples of at least three channels plus 16 bytes. For example, width 1000
    // with one sample gives 1000*3*2+16 = 6016. The limit keeps the size within the 32-bit length
    // the reader takes.
    const uint64_t room = uint64_t{page->imageWidth} * std::max<uint32_t>(page->samplesPerPixel, 3) * 2 + 16;
    if (room > 0xFFFFFFFFu) return false;
    std::vector<uint8_t> line(static_cast<size_t>(room)), interleaved(static_cast<size_t>(room));
    for (uint32_t row = 0; row < page->imageHeight; ++row) {
        // got is the byte length of the line delivered; zero stops the copy as a failure.
        const uint32_t got = zanTIFFReadNextScanLine(page, line.data(), static_cast<uint32_t>(line.size()));
        if (!got) return false;
        std::vector<uint8_t>* out = &line;
        // Only separate-plane pages with whole-byte samples are interleaved; narrower samples are
        // passed on as read.
        if (page->planarConfig == 2 && page->samplesPerPixel > 1 && page->bitsPerSample >= 8) {
            Interleave(line, interleaved, page->imageWidth, page->samplesPerPixel, page->bitsPerSample == 16 ? 2 : 1);
            out = &interleaved;
        }
        if (!zanTIFFWriteNextScanLine(writer, out->data(), got)) return false;
    }
    return true;
}

}  // namespace

const char* CompressionName(uint32_t code) {
    static const char* const kNames[] = {"other",      "none", "packbits",    "g3",          "g4",
                                         "jpeg",       "ccitt rle", "lzw",    "next",        "ccitt rlew",
                                         "thunderscan", "old-style jpeg", "deflate"};
    // Code 0 and any code past the table's end both give "other".
    return code < sizeof kNames / sizeof *kNames ? kNames[code] : "other";
}

uint32_t CopyPages(FILE* file, ConversionContext* writer, const CopyOptions& options, bool* failed,
                   const std::function<void(uint32_t, uint32_t)>& progress) {
    *failed = false;
    // pages starts at 1 so the first page is always tried, even before the file's page count is
    // known.
    uint32_t copied = 0, pages = 1;
    for (uint32_t p = 1; p <= pages; ++p) {
        auto page = std::make_unique<PageReader>(writer, file, static_cast<int32_t>(p), false);
        if (!zanTIFFGetInfo(page->get())) break;
        pages = (*page)->pageCount;
        uint32_t colourSpace = ColourSpaceOf(page->get());
        if (colourSpace == 0 && (*page)->extraSamples) {
            // Extra samples the writer has no layout for are left out.
            page = std::make_unique<PageReader>(writer, file, static_cast<int32_t>(p), true);
            if (!zanTIFFGetInfo(page->get())) break;
            colourSpace = ColourSpaceOf(page->get());
        }
        if (colourSpace == 0) {
            zanError(writer, "This page's kind of image cannot be written.");
            break;
        }
        Describe(writer, page->get(), colourSpace, options);
        if (options.pageStarts) options.pageStarts(p, (*page)->compression, writer->outputCompression);
        // The page is closed with zanTIFFNextImage only when every row was copied.
        const bool ok = CopyRows(writer, page->get()) && zanTIFFNextImage(writer);
        // Cleared before the reader is destroyed at the end of the iteration, since the list it
        // points to is freed with it.
        writer->writeMetadataList = nullptr;
        if (!ok) break;
        ++copied;
        if (progress) progress(copied, pages);
    }
    *failed = copied < pages;
    return copied;
}

}  // namespace zantool

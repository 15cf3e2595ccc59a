// zanTIFFReadNextScanLine: the rows of the selected page, top row first,
// each converted into the host's line format. The first call sets the page
// up (checks, conversions, buffers); every call reads and converts one row.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "frame/checked_size.h"
#include "frame/codec_messages.h"
#include "frame/host_memory.h"
#include "frame/job_finishers.h"
#include "frame/job_guards.h"
#include "frame/tiff_open.h"
#include "osttiff/osttiff.h"
#include "pivlo/pivlo.h"
#include "read/colour_channels.h"
#include "read/line_plan.h"
#include "read/page_data.h"
#include "read/page_facts.h"
#include "read/read_job.h"
#include "read/row_conversions.h"
#include "read/scanline_reader.h"
#include "zantiff/zantiff.h"

namespace zan {

namespace {

constexpr char kMemoryError[] = "Memory allocation error.";

// A failure of the set-up: reported; a source the set-up opened itself is
// closed again, a page described by zanTIFFGetInfo stays open.
class SetupFailure {
public:
    SetupFailure(ConversionContext* ctx, bool openedHere) : ctx_(ctx), openedHere_(openedHere) {}
    uint32_t operator()(const char* message) const {
        if (message) zanError(ctx_, message);
        ReleaseReaderBuffers(ctx_);
        ClearSetupFields(ctx_);
        if (openedHere_) {
            if (ctx_->tiff) {
                TIFFClose(ctx_->tiff);
                ctx_->tiff = nullptr;
            }
            CloseStreamBuffer(ctx_);
            ReleaseFileHandle(ctx_);
        }
        return 0;
    }
    static void ClearSetupFields(ConversionContext* ctx) {
        ctx->alphaSampleIndex = ctx->extraSampleCount = ctx->dropSampleCount = 0;
        ctx->reduceTo8Bits = ctx->readByStrip = ctx->paletteExpansion = 0;
    }

private:
    ConversionContext* ctx_;
    bool openedHere_;
};

// A work block of `size` bytes for the context field, from the job's
// allocator. A 64-bit size beyond 32 bits is a shortage of memory.
template <typename T>
bool AllocateField(ConversionContext* ctx, T*& field, uint64_t size) {
    if (size == 0 || size > std::numeric_limits<uint32_t>::max()) return false;
    field = static_cast<T*>(AllocateBlock(ctx, static_cast<uint32_t>(size)));
    return field != nullptr;
}

// The page's ColorMap, scaled to bytes when it holds 16-bit values. Null, or
// the message of a failure.
const char* CopyPalette(ConversionContext* ctx, TIFF* tif) {
    const uint32_t entries = 1u << ctx->bitsPerSample;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return "Error getting tiff field.";
    if (!AllocateField(ctx, ctx->paletteRed, 6ull * entries)) return kMemoryError;
    ctx->paletteGreen = ctx->paletteRed + entries;
    ctx->paletteBlue = ctx->paletteRed + 2 * entries;
    std::memcpy(ctx->paletteRed, red, 2ull * entries);
    std::memcpy(ctx->paletteGreen, green, 2ull * entries);
    std::memcpy(ctx->paletteBlue, blue, 2ull * entries);
    uint16_t* const all = ctx->paletteRed;
    if (std::any_of(all, all + 3 * entries, [](uint16_t e) { return e > 255; }))
        for (uint32_t i = 0; i < 3 * entries; ++i) all[i] = static_cast<uint16_t>(all[i] * 255u / 65535u);
    return nullptr;
}

// The buffers and decisions of `plan` taken for the page: the strip buffer
// of blocks and bands, the work line, the palette copy. Null, or the message
// of a failure.
const char* TakePlan(ConversionContext* ctx, TIFF* tif, const LinePlan& plan) {
    if (plan.source == kRgbaBands) {
        // The band conversion is tried now, so that a page it refuses fails
        // at set-up rather than at its first row.
        char message[1024] = "";
        TIFFRGBAImage probe;
        if (!TIFFRGBAImageBegin(&probe, tif, 0, message)) {
            TIFFErrorExtR(tif, TIFFFileName(tif), "%s", message);
            return "Unable to convert the page's YCbCr samples to RGB.";
        }
        TIFFRGBAImageEnd(&probe);
        ctx->planarConfig = 1;  // RGB lines, whatever the planes were
    }
    if (plan.bufferBytes) {
        if (!AllocateField(ctx, ctx->stripBuffer, plan.bufferBytes)) return kMemoryError;
        ctx->stripBufferSize = static_cast<uint32_t>(plan.bufferBytes);
        ctx->rowsPerStrip = plan.bandRows;
        ctx->stripCount = plan.blocks;
        ctx->nextStrip = 0;
        ctx->readByStrip = plan.source;
    }
    // The decisions are noted before the work line is taken: they say that
    // the work line is the reader's, to be released with its buffers.
    ctx->dropSampleCount = plan.dropSamples;
    ctx->reduceTo8Bits = plan.reduceTo8;
    if (plan.palette) ++ctx->paletteExpansion;
    if (plan.workBytes && !AllocateField(ctx, ctx->frameData, plan.workBytes)) return kMemoryError;
    if (plan.palette)
        if (const char* failure = CopyPalette(ctx, tif)) return failure;
    ctx->scanlineSize = static_cast<uint32_t>(plan.rowBytes);
    ctx->lineBytes = static_cast<uint32_t>(plan.lineBytes);
    return nullptr;
}

// The page's extra samples as the reader treats them: associated alpha is
// divided out, and the extra samples are kept (and counted in extraSamples)
// unless the host drops them.
void TakeExtraSamples(ConversionContext* ctx, const PageFacts& page) {
    if (page.extraSamples == 0) return;
    ctx->alphaSampleIndex = page.alphaIndex;
    ctx->extraSampleCount = page.extraSamples;
    if (!ctx->dropExtraSamples) ctx->extraSamples = page.extraSamples;
}

}  // namespace

// Every size is worked out in 64 bits and refused beyond 32 bits.
uint32_t SetUpPage(ConversionContext* ctx) {
    const bool openedHere = ctx->state != ZAN_STATE_DESCRIBED && !ctx->tiff;
    ctx->currentRow = 0;
    if (!OpenTIFFForReading(ctx)) return 0;
    const SetupFailure fail(ctx, openedHere);
    TIFF* tif = ctx->tiff;
    if (!tif) return fail("Unable to create a tiff object");
    // Buffers and decisions of an earlier page of the job give way.
    ReleaseReaderBuffers(ctx);
    SetupFailure::ClearSetupFields(ctx);
    zanResetFrameBuffer(ctx);
    if (!SelectPage(ctx, tif, ctx->pageNumber)) return fail("Unable to access target page.");

    PageFacts page;
    if (!ReadPageFacts(tif, &page)) return fail("Error getting tiff field.");
    ctx->planarConfig = page.separate() ? 2 : 1;
    if (page.separate() && page.compression != COMPRESSION_NONE)
        return fail("Line processing not supported for compressed planar tiff.");
    if (!page.hasSize || !page.hasPhotometric) return fail("Error getting tiff field.");
    ctx->imageWidth = page.width;
    ctx->imageHeight = page.height;
    ctx->bitsPerSample = page.bits;
    ctx->fileSamplesPerPixel = page.samples;
    if (page.fillOrder == 1 || page.fillOrder == 2) ctx->fillOrder = page.fillOrder;
    // Nothing is sized from the page's claims before its data is known to
    // be able to hold them.
    if (page.bits == 1 || page.bits == 2 || page.bits == 4 || page.bits == 8 || page.bits == 16)
        if (!PageDataCanHold(ctx, tif, StoredImageBytes(tif))) return fail(kPageDataTooSmall);
    LinePlan plan;
    if (const char* refusal = PlanLines(ctx, tif, page, &plan)) return fail(refusal);
    // Rows converted to RGB by the RGBA reader carry no extra samples.
    if (plan.source != kRgbaBands) TakeExtraSamples(ctx, page);
    else if (!ctx->dropExtraSamples) ctx->extraSamples = page.extraSamples;
    if (const char* failure = TakePlan(ctx, tif, plan)) return fail(failure);
    ctx->state = ZAN_STATE_READING;
    return 1;
}

namespace {

// Assembles the band of tiles that holds row `row` in the strip buffer: every
// tile of that tile row, of every plane, at its place in the band's rows.
bool ReadTileBand(ConversionContext* ctx, uint32_t row) {
    TIFF* tif = ctx->tiff;
    uint32_t tileWidth = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    if (tileWidth == 0) return false;
    const uint32_t bandRows = ctx->rowsPerStrip;
    const uint32_t top = row / bandRows * bandRows;
    const uint32_t rows = std::min(bandRows, ctx->imageHeight - top);
    const bool planar = ctx->planarConfig == 2;
    const uint32_t planes = planar ? ctx->fileSamplesPerPixel : 1;
    const uint32_t planeRow = ctx->scanlineSize / planes;
    const uint64_t pixelBits = uint64_t{planeRow} * 8 / std::max<uint32_t>(ctx->imageWidth, 1);
    const size_t tileRow = static_cast<size_t>(TIFFTileRowSize(tif));
    const size_t bandBytes = static_cast<size_t>(ctx->scanlineSize) * bandRows;
    uint8_t* const tile = ctx->stripBuffer + bandBytes;
    const tmsize_t tileSize = static_cast<tmsize_t>(ctx->stripBufferSize - bandBytes);
    // The rows of one tile that the buffer holds: a tile's rows as the codec
    // sizes them (never more than it decodes).
    const size_t tileRows = tileRow ? std::min<size_t>(rows, static_cast<size_t>(tileSize) / tileRow) : 0;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t x = 0; x < ctx->imageWidth; x += tileWidth) {
            const uint32_t index = TIFFComputeTile(tif, x, top, 0, static_cast<uint16_t>(plane));
            if (ctx->bitsPerSample == 1) std::memset(tile, 0, static_cast<size_t>(tileSize));  // as for rows
            if (TIFFReadEncodedTile(tif, index, tile, tileSize) == -1) return false;
            const uint32_t columns = std::min(tileWidth, ctx->imageWidth - x);
            const size_t from = static_cast<size_t>(uint64_t{x} * pixelBits / 8);
            const size_t bytes = std::min(tileRow, static_cast<size_t>((uint64_t{columns} * pixelBits + 7) / 8));
            for (size_t r = 0; r < tileRows; ++r)
                std::memcpy(ctx->stripBuffer + r * ctx->scanlineSize + static_cast<size_t>(plane) * planeRow + from,
                            tile + r * tileRow, bytes);
        }
    return true;
}

// Converts the band of rows from `top` to RGB in the strip buffer (a raster
// of 32-bit RGBA pixels), rows in the order the page stores them.
bool ReadRgbaBand(ConversionContext* ctx, uint32_t top) {
    TIFF* tif = ctx->tiff;
    char message[1024] = "";
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 0, message)) {
        TIFFErrorExtR(tif, TIFFFileName(tif), "%s", message);
        return false;
    }
    image.req_orientation = image.orientation;  // no flips: rows as stored
    image.row_offset = static_cast<int>(top);
    image.col_offset = 0;
    const uint32_t rows = std::min(ctx->rowsPerStrip, ctx->imageHeight - top);
    const int got = TIFFRGBAImageGetPivlo(&image, reinterpret_cast<uint32_t*>(ctx->stripBuffer), ctx->imageWidth, rows);
    TIFFRGBAImageEnd(&image);
    return got != 0;
}

// Row `inBand` of the RGBA band as RGB bytes.
void CopyRgbRow(const ConversionContext* ctx, uint32_t inBand, uint8_t* line) {
    const uint8_t* pixel = ctx->stripBuffer + uint64_t{inBand} * ctx->imageWidth * 4;
    for (uint32_t x = 0; x < ctx->imageWidth; ++x, pixel += 4, line += 3) {
        uint32_t v;
        std::memcpy(&v, pixel, 4);
        line[0] = static_cast<uint8_t>(TIFFGetR(v));
        line[1] = static_cast<uint8_t>(TIFFGetG(v));
        line[2] = static_cast<uint8_t>(TIFFGetB(v));
    }
}

// Reads row currentRow into `read`. False when the codec refuses (it has
// reported).
bool ReadRow(ConversionContext* ctx, uint8_t* read) {
    TIFF* tif = ctx->tiff;
    const uint32_t row = ctx->currentRow;
    if (ctx->readByStrip == kScanlines) {
        // Fax decoders write a row's pixels only, not the bits that pad its
        // last byte: those are cleared, so that every line is the same
        // whatever the buffer held before.
        if (ctx->bitsPerSample == 1) std::memset(read, 0, ctx->scanlineSize);
        if (ctx->planarConfig != 2) return TIFFReadScanline(tif, read, row, 0) != -1;
        const uint32_t planes = ctx->fileSamplesPerPixel;
        const uint32_t planeRow = ctx->scanlineSize / planes;
        for (uint32_t s = 0; s < planes; ++s)
            if (TIFFReadScanline(tif, read + static_cast<size_t>(s) * planeRow, row, static_cast<uint16_t>(s)) == -1)
                return false;
        return true;
    }
    const uint32_t band = row / ctx->rowsPerStrip;
    if (ctx->nextStrip != band + 1) {
        bool loaded = false;
        if (ctx->readByStrip == kRgbaBands) loaded = ReadRgbaBand(ctx, band * ctx->rowsPerStrip);
        else if (TIFFIsTiled(tif)) loaded = ReadTileBand(ctx, row);
        else loaded = TIFFReadEncodedStrip(tif, band, ctx->stripBuffer, ctx->stripBufferSize) != -1;
        if (!loaded) return false;
        ctx->nextStrip = band + 1;
    }
    const uint32_t inBand = row % ctx->rowsPerStrip;
    if (ctx->readByStrip == kRgbaBands) CopyRgbRow(ctx, inBand, read);
    else std::memcpy(read, ctx->stripBuffer + static_cast<size_t>(ctx->scanlineSize) * inBand, ctx->scanlineSize);
    return true;
}

}  // namespace

// The delivered line, and a row read straight into the line before it is
// widened in place.
uint64_t BytesWrittenToLine(const ConversionContext* ctx) {
    return UsesWorkLine(ctx) ? ctx->lineBytes : std::max(ctx->lineBytes, ctx->scanlineSize);
}

uint32_t ReadNextRow(ConversionContext* ctx, uint8_t* line, uint32_t capacity) {
    if (capacity < BytesWrittenToLine(ctx)) {
        zanError(ctx, "Not enough space in line buffer.");
        char needed[96];
        std::snprintf(needed, sizeof needed, "A line of this page needs %llu bytes; the buffer holds %u.",
                      static_cast<unsigned long long>(BytesWrittenToLine(ctx)), capacity);
        zanTrace(ctx, needed, 1);
        return 0;
    }
    if (ctx->currentRow >= ctx->imageHeight) {
        zanError(ctx, "No more lines to read.");
        return 0;
    }
    uint8_t* read = UsesWorkLine(ctx) ? static_cast<uint8_t*>(ctx->frameData) : line;
    const uint64_t errorsBefore = TIFFErrorCountPivlo(ctx->tiff);
    if (!ReadRow(ctx, read)) {
        // The codec explains its failures to the host's codec sink; when
        // nothing reached it, the host still learns that the row failed.
        if (TIFFErrorCountPivlo(ctx->tiff) == errorsBefore) zanError(ctx, "Unable to read line.");
        return 0;
    }
    ConvertScanLine(ctx, read, line);
    ++ctx->currentRow;
    return ctx->lineBytes;
}

}  // namespace zan

extern "C" ZAN_API uint32_t zanTIFFReadNextScanLine(ConversionContext* ctx, void* line, uint32_t lineCapacity) {
    using namespace zan;
    if (!ctx) return 0;
    if (RefuseWhileStreamDecoding(ctx)) return 0;
    switch (ctx->state) {
    case ZAN_STATE_WRITING:
        zanError(ctx, "Can not read while writing.");
        return 0;
    case ZAN_STATE_IDLE:
    case ZAN_STATE_DESCRIBED:
        if (!SetUpPage(ctx)) return 0;
        break;
    case ZAN_STATE_READING:
        if (!ctx->tiff) {
            zanError(ctx, "No page is open for reading.");
            return 0;
        }
        break;
    default:
        zanError(ctx, "Wrong state in zanTIFFReadNextScanLine.");
        return 0;
    }
    return ReadNextRow(ctx, static_cast<uint8_t*>(line), line ? lineCapacity : 0);
}

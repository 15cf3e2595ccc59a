#include "read/line_plan.h"

#include <algorithm>

#include "frame/checked_size.h"

namespace zan {
namespace {

constexpr char kLineTooLong[] = "A line of the page is larger than 4 GiB.";

// The rows of a block: a tile's length or the page's RowsPerStrip. Null, or
// the message of a failure.
const char* BlockRows(TIFF* tif, uint32_t* rows) {
    if (!TIFFIsTiled(tif)) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, rows);
        return nullptr;
    }
    return TIFFGetField(tif, TIFFTAG_TILELENGTH, rows) && *rows != 0 ? nullptr : "Error getting tileheight field.";
}

// A YCbCr page that is not JPEG keeps its chroma in subsampled blocks; the
// codec's RGBA reader turns a band of rows (a strip's or a row of tiles'
// worth) into RGB, and the lines are RGB.
const char* PlanRgbaBands(TIFF* tif, const PageFacts& page, LinePlan* plan) {
    if (page.bits != 8 || page.samples != 3) return "Only 8-bit YCbCr pages of three samples are supported line by line.";
    uint32_t bandRows = 0;
    if (const char* failure = BlockRows(tif, &bandRows)) return failure;
    bandRows = std::max<uint32_t>(1, std::min(bandRows, page.height));
    uint64_t raster = 0, line = 0;
    if (!MultiplySizes(page.width, bandRows, 4, &raster) || !FitsIn32(raster) ||
        !MultiplySizes(page.width, 3, &line) || !FitsIn32(line))
        return kLineTooLong;
    plan->source = kRgbaBands;
    plan->bufferBytes = raster;
    plan->bandRows = bandRows;
    plan->rowBytes = plan->lineBytes = line;
    return nullptr;
}

// Rows of a JPEG page come out of strips decoded in RGB, and rows of a tiled
// page out of a band of tiles (one row of tiles, all planes) assembled in
// the strip buffer; a tiled page's buffer also holds one tile after the band.
// The buffer holds what the codec delivers once RGB output is asked for.
const char* PlanBlocks(TIFF* tif, const PageFacts& page, LinePlan* plan) {
    if (page.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        const tmsize_t rgbRow = TIFFScanlineSize(tif);
        if (rgbRow <= 0) return "Unable to work out the size of a line.";
        plan->rowBytes = static_cast<uint64_t>(rgbRow);
    }
    uint32_t bandRows = 0;
    if (const char* failure = BlockRows(tif, &bandRows)) return failure;
    uint64_t size = 0;
    if (page.tiled) {
        const tmsize_t tile = TIFFTileSize(tif);
        if (tile <= 0) return "Unable to work out the size of a tile.";
        if (!MultiplySizes(plan->rowBytes, bandRows, &size)) return kLineTooLong;
        size += static_cast<uint64_t>(tile);
    } else {
        bandRows = std::max<uint32_t>(1, std::min(bandRows, page.height));
        const tmsize_t strip = TIFFStripSize(tif);
        if (!MultiplySizes(plan->rowBytes, bandRows, &size)) return kLineTooLong;
        size = std::max<uint64_t>(static_cast<uint64_t>(std::max<tmsize_t>(strip, 0)), size);
    }
    if (!FitsIn32(size) || !FitsIn32(plan->rowBytes)) return kLineTooLong;
    plan->source = kBlocks;
    plan->bufferBytes = size;
    plan->bandRows = bandRows;
    plan->blocks = page.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    return nullptr;
}

// The line the host receives and the work line behind it: palette indices
// become RGB, dropped samples go, 16-bit samples may become bytes, narrow
// samples are widened to bytes.
const char* PlanLine(const ConversionContext* ctx, const PageFacts& page, LinePlan* plan) {
    const uint64_t width = page.width, allSamples = uint64_t{page.samples} * width;
    const uint32_t dropped = ctx->dropExtraSamples ? page.extraSamples : 0;
    plan->lineBytes = plan->rowBytes;
    if (page.photometric == PHOTOMETRIC_PALETTE) {
        if (page.bits != 2 && page.bits != 4 && page.bits != 8)
            return "Only supports 2 or 4 or 8 bit per sample palette tiff.";
        // The indices are the only sample of a palette page; a row of more
        // samples would not fit the RGB work line it is read into.
        if (page.samples != 1) return "Palette tiff with more than one sample per pixel not supported.";
        plan->palette = true;
        plan->lineBytes = width * 3;
        plan->workBytes = std::max(plan->lineBytes, plan->rowBytes);
    } else if (dropped > 0) {
        const uint64_t kept = (page.samples - dropped) * width;
        // Narrow samples are widened to bytes in the work line before dropping.
        plan->workBytes = page.bits < 8 ? std::max(plan->rowBytes, allSamples) : plan->rowBytes;
        plan->lineBytes = page.bits == 16 && ctx->outputBitsPerSample == 16 ? kept * 2 : kept;
        plan->dropSamples = dropped;
    }
    if (page.bits == 16) {
        // Anything but a wish for 16 bits delivers 8.
        plan->reduceTo8 = ctx->outputBitsPerSample != 16;
        if (dropped == 0 && plan->reduceTo8) {
            plan->lineBytes = plan->rowBytes / 2;
            plan->workBytes = plan->rowBytes;
        }
    }
    if (!plan->palette && (page.bits == 2 || page.bits == 4) && dropped == 0) plan->lineBytes = allSamples;
    if (!FitsIn32(plan->lineBytes) || !FitsIn32(plan->workBytes)) return kLineTooLong;
    return nullptr;
}

}  // namespace

const char* PlanLines(const ConversionContext* ctx, TIFF* tif, const PageFacts& page, LinePlan* plan) {
    *plan = LinePlan{};
    if (page.separate() && page.compression != COMPRESSION_NONE)
        return "Line processing not supported for compressed planar tiff.";
    if (page.bits != 1 && page.bits != 2 && page.bits != 4 && page.bits != 8 && page.bits != 16)
        return "Only supports 2, 4(palette), 2, 4, 8, 16 or 1 bitspersample.";
    if (page.photometric == PHOTOMETRIC_YCBCR && page.compression != COMPRESSION_JPEG)
        return PlanRgbaBands(tif, page, plan);
    // One row of all samples; for separate planes one plane's row times the
    // planes, so that the planes lie side by side without overlapping.
    const tmsize_t codecRow = TIFFScanlineSize(tif);
    if (codecRow <= 0) return "Unable to work out the size of a line.";
    if (!MultiplySizes(static_cast<uint64_t>(codecRow), page.separate() ? page.samples : 1u, &plan->rowBytes) ||
        !FitsIn32(plan->rowBytes))
        return kLineTooLong;
    if (page.compression == COMPRESSION_JPEG || page.tiled)
        if (const char* failure = PlanBlocks(tif, page, plan)) return failure;
    return PlanLine(ctx, page, plan);
}

uint32_t PlannedLineBytes(const ConversionContext* ctx, TIFF* tif, const PageFacts& facts) {
    // Planning a JPEG page asks for RGB output; the mode the object had is
    // given back.
    int colourMode = JPEGCOLORMODE_RAW;
    const bool jpeg = facts.compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGCOLORMODE, &colourMode);
    LinePlan plan;
    const char* refusal = PlanLines(ctx, tif, facts, &plan);
    if (jpeg) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, colourMode);
    return refusal ? 0 : static_cast<uint32_t>(plan.lineBytes);
}

}  // namespace zan

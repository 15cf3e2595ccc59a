// zanTIFFGetInfo and ReadImageDescription: counting the pages, selecting the
// wanted one and describing it in the host's codes.

#include "read/page_description.h"

#include <algorithm>
#include <cstring>

#include "frame/codec_messages.h"
#include "frame/file_stream.h"
#include "frame/host_memory.h"
#include "frame/page_index.h"
#include "frame/job_guards.h"
#include "frame/report.h"
#include "frame/tiff_open.h"
#include "metadata/metadata_reader.h"
#include "osttiff/osttiff.h"
#include "pivlo/pivlo.h"
#include "read/line_plan.h"
#include "read/page_facts.h"
#include "read/read_job.h"
#include "zantiff/zantiff.h"

namespace zan {
namespace {

constexpr char kFieldError[] = "Error getting tiff field.";
constexpr char kMemoryError[] = "Memory allocation error.";

uint32_t HostCompressionCode(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return ZAN_COMPRESSION_NONE;
    case COMPRESSION_PACKBITS: return ZAN_COMPRESSION_PACKBITS;
    case COMPRESSION_CCITTFAX3: return ZAN_COMPRESSION_CCITT_G3;
    case COMPRESSION_CCITTFAX4: return ZAN_COMPRESSION_CCITT_G4;
    case COMPRESSION_JPEG: return ZAN_COMPRESSION_JPEG;
    case COMPRESSION_CCITTRLE: return ZAN_COMPRESSION_CCITT_RLE;
    case COMPRESSION_LZW: return ZAN_COMPRESSION_LZW;
    case COMPRESSION_NEXT: return ZAN_COMPRESSION_NEXT;
    case COMPRESSION_CCITTRLEW: return ZAN_COMPRESSION_CCITT_RLEW;
    case COMPRESSION_THUNDERSCAN: return ZAN_COMPRESSION_THUNDERSCAN;
    case COMPRESSION_OJPEG: return ZAN_COMPRESSION_OJPEG;
    default: return ZAN_COMPRESSION_OTHER;
    }
}

// imageType and colorSpace of a photometric interpretation; imageType is
// left as it is for values the host has no code for.
void DescribePhotometric(ConversionContext* ctx, uint16_t photometric, uint16_t bits, uint16_t inks) {
    ctx->colorSpace = ZAN_COLORSPACE_RGB;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: {
        const bool white = photometric == PHOTOMETRIC_MINISWHITE;
        ctx->imageType = bits == 1 ? (white ? ZAN_IMAGE_BILEVEL_WHITE_IS_ZERO : ZAN_IMAGE_BILEVEL_BLACK_IS_ZERO)
                                   : (white ? ZAN_IMAGE_GREY_WHITE_IS_ZERO : ZAN_IMAGE_GREY_BLACK_IS_ZERO);
        ctx->colorSpace = bits == 1 ? ZAN_COLORSPACE_BILEVEL : ZAN_COLORSPACE_GREY;
        break;
    }
    case PHOTOMETRIC_RGB: ctx->imageType = ZAN_IMAGE_RGB; break;
    case PHOTOMETRIC_PALETTE: ctx->imageType = ZAN_IMAGE_PALETTE; break;
    case PHOTOMETRIC_MASK: ctx->imageType = ZAN_IMAGE_MASK; break;
    case PHOTOMETRIC_SEPARATED:
        ctx->imageType = inks == 4 ? ZAN_IMAGE_CMYK : ZAN_IMAGE_SEPARATED;
        ctx->colorSpace = inks == 4 ? ZAN_COLORSPACE_CMYK : ZAN_COLORSPACE_SEPARATED;
        break;
    case PHOTOMETRIC_YCBCR: ctx->imageType = ZAN_IMAGE_YCBCR; break;
    case PHOTOMETRIC_CIELAB: ctx->imageType = ZAN_IMAGE_CIELAB; break;
    case PHOTOMETRIC_LOGL: ctx->imageType = ZAN_IMAGE_LOGL; break;
    case PHOTOMETRIC_LOGLUV: ctx->imageType = ZAN_IMAGE_LOGLUV; break;
    default: break;
    }
}

// Resolutions in pixels per inch: a unit of centimetres is converted, no
// unit gives 0; the values as stored stay in fileXResolution/fileYResolution.
void DescribeResolution(ConversionContext* ctx, uint16_t unit) {
    ctx->fileXResolution = ctx->xResolution;
    ctx->fileYResolution = ctx->yResolution;
    if (unit == RESUNIT_NONE) {
        ctx->xResolution = ctx->yResolution = 0.0f;
        ctx->resolutionUnit = 0;
    } else if (unit == RESUNIT_CENTIMETER) {
        ctx->xResolution *= 2.54f;
        ctx->yResolution *= 2.54f;
        ctx->resolutionUnit = 2;
    } else {
        ctx->resolutionUnit = 1;
    }
}

// Replaces the copy in `field` with a copy of `size` bytes at `data` (none
// when data is null). False when memory is short.
template <typename T>
bool CopyBlock(ConversionContext* ctx, T*& field, const void* data, uint32_t size) {
    ReleaseField(ctx, field);
    if (!data) return true;
    void* copy = AllocateBlock(ctx, size);
    if (!copy) return false;
    std::memcpy(copy, data, size);
    field = static_cast<T*>(copy);
    return true;
}

bool CopyText(ConversionContext* ctx, TIFF* tif, uint32_t tag, char*& field) {
    char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text)) text = nullptr;
    return CopyBlock(ctx, field, text, text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0);
}

bool CopyIccProfile(ConversionContext* ctx, TIFF* tif) {
    ctx->iccProfileSize = 0;
    uint32_t size = 0;
    void* profile = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) || !profile) size = 0;
    if (!CopyBlock(ctx, ctx->iccProfile, size ? profile : nullptr, size)) return false;
    ctx->iccProfileSize = size;
    return true;
}

// Counts the current page (the first of a source opened by this call) and
// every page after it by their links, as reading directory after directory
// through the codec would count them (without parsing one), and, for a job
// that asks for no page, makes the last one current as that reading would.
// False when the source's chain cannot be followed that way.
bool CountPagesByLinks(ConversionContext* ctx, TIFF* tif, bool freshlyOpened) {
    ChainSource chain;
    ChainEndFound end;
    if (!SourceChain(ctx, &chain)) return false;
    FindChainEnd(ctx, chain, &end);  // a chain that loops or is damaged counts as far as it goes
    // A source opened by this call is counted from its first page (the codec
    // object may have entered the chain at the page asked for).
    const tdir_t current = freshlyOpened ? 0 : TIFFCurrentPagePivlo(tif);
    if (end.directories <= current) return false;
    ctx->pageCount = end.directories - current;
    // A page that cannot be reached is reported by the selection.
    if (ctx->pageNumber < 1) TIFFSetPagePivlo(tif, end.directories - 1, end.lastIfd);
    return true;
}

// Ends the job of a failed zanTIFFGetInfo: the reader's buffers of a page
// being read, the codec object and the source go, and the job is idle, so
// that no later call works with what was closed.
int CloseFailedJob(ConversionContext* ctx) {
    EndReadJob(ctx);
    return 0;
}

}  // namespace

int ReadImageDescription(ConversionContext* ctx, TIFF* tif) {
    // Size and photometric must be stored; the other facts have their
    // defaults.
    PageFacts page;
    uint16_t orientation = 0, unit = 0;
    if (!ReadPageFacts(tif, &page) || !page.hasSize || !page.hasPhotometric ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation))
        return ReportError(ctx, kFieldError);
    ctx->planarConfig = page.separate() ? 2 : 1;
    ctx->orientation = orientation;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &ctx->xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ctx->yResolution);
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) return ReportError(ctx, kFieldError);
    DescribeResolution(ctx, unit);

    const uint16_t colourSamples = page.samplesKept(true);
    ctx->samplesPerPixel = page.samplesKept(ctx->dropExtraSamples != 0);
    if (!ctx->dropExtraSamples) ctx->extraSamples = page.extraSamples;

    if (!CopyIccProfile(ctx, tif)) return ReportError(ctx, kMemoryError);
    ctx->imageHeight = page.height;
    ctx->imageWidth = page.width;
    ctx->bitsPerSample = page.bits;
    DescribePhotometric(ctx, page.photometric, page.bits, colourSamples);
    if (page.photometric == PHOTOMETRIC_SEPARATED) {
        ctx->inkFill = 0xFCFCFCFCu;
        TIFFGetFieldDefaulted(tif, TIFFTAG_DOTRANGE, &ctx->dotRangeLow, &ctx->dotRangeHigh);
    }
    ctx->compression = HostCompressionCode(page.compression);
    ctx->fillOrder = page.fillOrder == FILLORDER_LSB2MSB ? 2 : 1;
    if (!CopyText(ctx, tif, TIFFTAG_DOCUMENTNAME, ctx->documentName) ||
        !CopyText(ctx, tif, TIFFTAG_IMAGEDESCRIPTION, ctx->imageDescription))
        return ReportError(ctx, kMemoryError);
    if (page.tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &ctx->tileWidth)) return ReportError(ctx, "Error getting tilewidth field.");
        if (!TIFFGetField(tif, TIFFTAG_TILELENGTH, &ctx->tileHeight))
            return ReportError(ctx, "Error getting tileheight field.");
    }
    // The line zanTIFFReadNextScanLine will deliver with the job's wishes as
    // they stand, so that the host can size its line buffer now (0 for a
    // page the reader cannot deliver).
    ctx->lineBytes = PlannedLineBytes(ctx, tif, page);
    return 1;
}

}  // namespace zan

extern "C" ZAN_API int zanTIFFGetInfo(ConversionContext* ctx) {
    using namespace zan;
    if (!ctx) return 0;
    if (RefuseWhileStreamDecoding(ctx)) return 0;
    // The codec object of a job that writes pages is no page to describe.
    if (RefuseWhileWriting(ctx)) return 0;
    zanResetFrameBuffer(ctx);
    const bool freshlyOpened = ctx->state != ZAN_STATE_DESCRIBED && !ctx->tiff;
    if (!OpenTIFFForReading(ctx)) return 0;
    TIFF* tif = ctx->tiff;
    if (!tif) {
        // A page was described before, but the codec object has gone since.
        zanError(ctx, "Unable to create a tiff object");
        return 0;
    }
    if (ctx->sourceKind != ZAN_SOURCE_STREAM && !CountPagesByLinks(ctx, tif, freshlyOpened)) {
        ctx->pageCount = 0;
        do {
            ++ctx->pageCount;
        } while (TIFFReadDirectory(tif));
    }
    if (!SelectPage(ctx, tif, ctx->pageNumber)) {
        zanError(ctx, "Unable to access target page.");
        return CloseFailedJob(ctx);
    }
    if (!ReadImageDescription(ctx, tif)) return CloseFailedJob(ctx);
    if (ctx->metadataList) ReadTIFFMetadata(ctx, tif);
    ctx->state = ZAN_STATE_DESCRIBED;
    return 1;
}

#include "read/read_job.h"

#include "frame/host_memory.h"
#include "frame/job_finishers.h"
#include "frame/page_index.h"
#include "frame/tiff_open.h"
#include "osttiff/osttiff.h"
#include "pivlo/pivlo.h"

namespace zan {
namespace {

// A job torn down while reading gives the reader's buffers back.
const bool kReadingFinisher = RegisterJobFinisher(ZAN_STATE_READING, ReleaseReaderBuffers);

}  // namespace

bool UsesWorkLine(const ConversionContext* ctx) {
    return ctx->paletteExpansion || ctx->dropSampleCount || ctx->reduceTo8Bits;
}

void ReleaseReaderBuffers(ConversionContext* ctx) {
    ReleaseField(ctx, ctx->stripBuffer);
    ctx->stripBufferSize = 0;
    if (UsesWorkLine(ctx)) ReleaseField(ctx, ctx->frameData);
    ReleaseField(ctx, ctx->paletteRed);  // the three tables are one block
    ctx->paletteGreen = ctx->paletteBlue = nullptr;
}

void EndReadJob(ConversionContext* ctx) {
    if (ctx->state == ZAN_STATE_READING) ReleaseReaderBuffers(ctx);
    if (ctx->tiff) {
        TIFFClose(ctx->tiff);
        ctx->tiff = nullptr;
    }
    CloseStreamBuffer(ctx);
    ReleaseFileHandle(ctx);
    ctx->state = ZAN_STATE_IDLE;
}

bool RefuseWhileWriting(ConversionContext* ctx) {
    if (ctx->state != ZAN_STATE_WRITING && ctx->state != ZAN_STATE_PAGE_CLOSED) return false;
    zanError(ctx, "Can not read while writing.");
    return true;
}

bool SourceCanReread(const ConversionContext* ctx) {
    return !(ctx->sourceKind == ZAN_SOURCE_STREAM && !ctx->sourceSeekProc);
}

bool SelectPage(ConversionContext* ctx, TIFF* tif, int32_t pageNumber) {
    // Once the pages have been counted by reading to the end of the chain,
    // libtiff keeps the last page's fields but has let go of its offset
    // (TIFFCurrentDirOffset is 0), and lookups in the stored directory
    // would read the file's header as one. The page is then read again.
    const bool inPlace = TIFFCurrentDirOffset(tif) != 0;
    if (pageNumber < 1) return inPlace || TIFFSetDirectory(tif, TIFFCurrentPagePivlo(tif));
    const auto index = static_cast<tdir_t>(pageNumber - 1);
    if (inPlace && TIFFCurrentPagePivlo(tif) == index) return true;
    // Where the page is, from its links (remembered for a file): no walk of
    // the chain through the codec.
    ChainSource chain;
    uint32_t offset = 0;
    if (SourceChain(ctx, &chain))
        return FindDirectory(ctx, chain, index, &offset) == ChainAnswer::Found && TIFFSetPagePivlo(tif, index, offset);
    return TIFFSetDirectory(tif, index);
}

}  // namespace zan

// Refusals that keep one job's calls from pulling the ground from under
// work the job has in progress.
#pragma once

#include "pivlo/pivlo.h"
#include "zantiff/conversion_context.h"

namespace zan {

// A running stream decoder lends the job's codec object slot to the
// scanline reader whose work line (frameData) and buffers form its bands,
// and routes the codec's messages for the job: any other call that opens a
// codec object, resets the frame buffer or routes messages would take them
// from under it. True, after reporting it, while one runs.
inline bool RefuseWhileStreamDecoding(ConversionContext* ctx) {
    if (!ctx->streamDecoder) return false;
    zanError(ctx, "A stream decode is in progress in this job: end it with zanTIFFStreamDecodeEnd first.");
    return true;
}

}  // namespace zan

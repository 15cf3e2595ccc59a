// What every reading call shares of a reading job: the page it selects, the
// buffers the scanline reader keeps for a page, and how a job ends.
#pragma once

#include <cstdint>

#include <tiffio.h>

#include "zantiff/conversion_context.h"

namespace zan {

// Makes page `pageNumber` (from 1) current when it is not; pageNumber below
// 1 keeps the current directory. A file or memory source goes straight to
// the page, found by its links (remembered for a file). False when the page
// cannot be reached.
bool SelectPage(ConversionContext* ctx, TIFF* tif, int32_t pageNumber);

// True when the job's source can be read again at earlier positions (every
// source but a stream read through the stream buffer service).
bool SourceCanReread(const ConversionContext* ctx);

// Rows are read into the work line (frameData) when a conversion needs room
// beyond the host's line, and straight into the host's line otherwise.
bool UsesWorkLine(const ConversionContext* ctx);

// Releases the reader's strip buffer, its work line (when set-up took one)
// and its palette copy.
void ReleaseReaderBuffers(ConversionContext* ctx);

// Ends a reading job: the reader's buffers of a page being read, the codec
// object, the stream buffer and the file record go, and the job is idle.
void EndReadJob(ConversionContext* ctx);

// True, after reporting it, when the job writes pages: its codec object is
// no page to read.
bool RefuseWhileWriting(ConversionContext* ctx);

}  // namespace zan

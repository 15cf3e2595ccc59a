// How the scanline reader delivers a page's rows: where each row comes from,
// the sizes of the row as read and of the line as delivered, and the buffers
// behind them. Worked out without taking anything, so that the page's
// description can give the host the line size before a row is read, and the
// reader's set-up takes exactly what the plan says.
#pragma once

#include <cstdint>

#include <tiffio.h>

#include "read/page_facts.h"
#include "zantiff/conversion_context.h"

namespace zan {

// How rows reach the reader (`readByStrip`): one scanline at a time, out of a
// block of decoded rows (JPEG strips, bands of tiles), or out of a band the
// codec's RGBA reader converted to RGB (YCbCr pages other than JPEG, whose
// samples are stored in subsampled blocks).
enum RowSource : uint32_t { kScanlines = 0, kBlocks = 1, kRgbaBands = 2 };

struct LinePlan {
    RowSource source = kScanlines;
    uint64_t rowBytes = 0;     // a row as read (scanlineSize; for separate planes all of them)
    uint64_t lineBytes = 0;    // a line as delivered
    uint64_t workBytes = 0;    // the work line rows are read into; 0: read into the host's line
    uint64_t bufferBytes = 0;  // the strip buffer of blocks and bands; 0: none
    uint32_t bandRows = 0;     // rows of a block or band
    uint32_t blocks = 0;       // strips or tiles of the page (blocks)
    uint32_t dropSamples = 0;  // samples left out of every pixel
    bool reduceTo8 = false;    // 16-bit samples delivered as their high byte
    bool palette = false;      // indices expanded to RGB
};

// Plans the rows of the current page of `tif` (described by `facts`) for the
// job's wishes (dropExtraSamples, outputBitsPerSample). JPEG pages are
// switched to RGB output, as reading them needs. Null, or the message of the
// reason the reader cannot deliver the page.
const char* PlanLines(const ConversionContext* ctx, TIFF* tif, const PageFacts& facts, LinePlan* plan);

// The line the reader will deliver for the current page, planned without
// changing anything of the codec object; 0 when it cannot deliver the page.
uint32_t PlannedLineBytes(const ConversionContext* ctx, TIFF* tif, const PageFacts& facts);

}  // namespace zan

// The scanline reader's page set-up and row reading, for the calls that
// deliver rows (zanTIFFReadNextScanLine and the stream decoder's bands).
#pragma once

#include <cstdint>

#include "zantiff/conversion_context.h"

namespace zan {

// Chooses the conversions of the selected page and obtains the buffers they
// need (opening the source first unless a page was described); the job's
// state becomes reading. 1, or 0 after a reported failure.
uint32_t SetUpPage(ConversionContext* ctx);

// Bytes a row read writes into the host's line: at least the delivered
// line's bytes (`lineBytes`).
uint64_t BytesWrittenToLine(const ConversionContext* ctx);

// Reads and converts the next row into `line` (room for `capacity` bytes).
// The bytes of the line, or 0 after a reported failure.
uint32_t ReadNextRow(ConversionContext* ctx, uint8_t* line, uint32_t capacity);

}  // namespace zan

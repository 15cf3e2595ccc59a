// Re-encoding the pages of a TIFF file through the module's reader and
// writer, with their metadata and EXIF directories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "zantiff/zantiff.h"

namespace zantool {

struct CopyOptions {
    // Host compression code; 0: the source's where the writer has it for the
    // page (bilevel pages: none, G3 or G4), else G4 for bilevel pages and
    // LZW for others.
    uint32_t compression = 0;
    uint32_t lzwPredictor = 0;  // 2: LZW pages get Predictor 2
    // When given, hears of each page before it is written: its number (from
    // 1), the host compression code of the source page and the one written.
    std::function<void(uint32_t page, uint32_t source, uint32_t written)> pageStarts;
};

// Appends every page of the open TIFF file `source` to the pages being
// written through `writer` (a job whose destination is set up). Each page is
// read with its metadata, written line by line with it, and closed with
// zanTIFFNextImage. Messages go where the writer's go. Returns the number
// of pages copied; stops at the first page that fails (*failed is set).
// `progress`, when given, hears of each page copied (pages done, pages).
uint32_t CopyPages(FILE* source, ConversionContext* writer, const CopyOptions& options, bool* failed,
                   const std::function<void(uint32_t, uint32_t)>& progress = {});

// The tool's name of a host compression code ("packbits", "g4", "lzw", ...).
const char* CompressionName(uint32_t code);

}  // namespace zantool

// Files the file-level page operations work on, and their shared checks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame/page_index.h"
#include "frame/positioned_file.h"
#include "frame/report.h"
#include "zantiff/conversion_context.h"

namespace zan {

// A TIFF file of a page operation, opened for positioned reads (and writes),
// with what its header says once ReadHeader has read it.
struct PageFile {
    PageFile(FILE* stream, PositionedFile::Use use) : file(stream, use) {}

    PositionedFile file;
    ByteOrder order = ByteOrder::Little;
    uint32_t firstIfd = 0;

    uint64_t size() const { return file.size(); }
    HeaderResult ReadHeader(ConversionContext* ctx);
    // The chain its header starts, for the page index.
    ChainSource Chain();
};

// A destination opened for appending would put the header, directories and
// links written at their places at its end instead: such a file is refused
// before anything is written.
constexpr char kAppending[] =
    "The destination file is opened for appending: its pages cannot be written in place.";

// Reports a chain that loops or is damaged ("<who> directory chain loops."
// or "<who> directory chain is damaged."); true for Found and Beyond.
bool CheckChain(ConversionContext* ctx, ChainAnswer answer, const char* who);

}  // namespace zan

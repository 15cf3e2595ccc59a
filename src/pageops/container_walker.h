// Copying one directory of a TIFF file with its values and image data to
// another file with every offset relocated, without the codec.
#pragma once

#include <cstdint>
#include "frame/file_structure.h"
#include "frame/positioned_file.h"
#include "zantiff/conversion_context.h"

namespace zan {

struct PageCopyOptions {
    bool convertByteOrder = false;  // rewrite entries and values in the destination's order
    bool acceptIfdType = false;     // take field type 13 (IFD) as a 4-byte number
    bool markStandalone = false;    // NewSubfileType 0, PageNumber (0, 1)
};

struct PageCopyResult {
    uint32_t dataEnd = 0;        // first free even offset behind the copied page
    uint32_t nextIfd = 0;        // the source directory's next-IFD offset
    uint32_t nextIfdField = 0;   // destination offset of the new directory's next-IFD field
};

// Copies the directory at `ifd` of `source` (byte order `sourceOrder`, size
// `sourceSize`) with its values, its EXIF, GPS and Interoperability
// directories and its strips or tiles to `dest` at the even offset
// `position`, relocating every offset. The page is checked completely before
// anything of it is written: 0 (message sent) with the destination untouched
// when it cannot be copied; 0 after a read or write failure while copying.
// What is written is flushed from `dest`'s gathered writes before the call
// returns.
int copyTiffPage(ConversionContext* ctx, PositionedFile& source, uint64_t sourceSize, uint32_t ifd,
                 ByteOrder sourceOrder, PositionedFile& dest, uint32_t position, ByteOrder destOrder,
                 const PageCopyOptions& options, PageCopyResult* result);

}  // namespace zan

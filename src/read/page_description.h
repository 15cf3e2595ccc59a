// The description of the page read.
#pragma once

#include <tiffio.h>

#include "zantiff/conversion_context.h"

namespace zan {

// Describes the current directory of `tif` in the context (size, samples,
// photometric and compression in the host's codes, resolution, ICC profile
// and text copies, tiles). 1, or 0 after a reported failure.
int ReadImageDescription(ConversionContext* ctx, TIFF* tif);

}  // namespace zan

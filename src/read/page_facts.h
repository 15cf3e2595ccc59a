// What the reading calls need to know of a page, worked out in one place from
// the codec object's current directory: the description, the scanline
// reader's set-up and the frame decode all read a page through it.
#pragma once

#include <cstdint>

#include <tiffio.h>

namespace zan {

struct PageFacts {
    uint32_t width = 0, height = 0;
    bool hasSize = false;         // ImageWidth and ImageLength are both there
    uint16_t photometric = 0;     // without the tag: what libtiff's RGBA reader assumes
    bool hasPhotometric = false;  // PhotometricInterpretation is there
    uint16_t bits = 1, samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    bool tiled = false;
    // Extra samples: those the directory lists, or the surplus over the
    // colour channels of a page without the tag; never more than `samples`.
    uint16_t extraSamples = 0;
    // True when the directory lists them itself.
    bool extraListed = false;
    // Index within a pixel of the associated alpha sample: the first listed
    // as associated alpha, or the first surplus sample of a page without
    // ExtraSamples; 0 when none.
    uint32_t alphaIndex = 0;

    bool separate() const { return planar == PLANARCONFIG_SEPARATE; }
    // Samples a pixel keeps when extra samples are dropped (or not).
    uint16_t samplesKept(bool dropExtras) const {
        return dropExtras ? static_cast<uint16_t>(samples - extraSamples) : samples;
    }
};

// Reads the facts of the current directory of `tif`. False when the
// ExtraSamples it stores cannot be read (the other facts have their
// defaults where the directory lacks them; hasSize and hasPhotometric tell).
bool ReadPageFacts(TIFF* tif, PageFacts* facts);

}  // namespace zan

#include "read/page_facts.h"

#include <algorithm>

#include "osttiff/osttiff.h"
#include "read/colour_channels.h"

namespace zan {

bool ReadPageFacts(TIFF* tif, PageFacts* facts) {
    PageFacts f;
    f.hasSize = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    f.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    // Without PhotometricInterpretation a page is taken as libtiff's RGBA
    // reader takes it: grey for one or two samples, RGB for more.
    if (!f.hasPhotometric) f.photometric = f.samples < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &f.fillOrder);
    f.tiled = TIFFIsTiled(tif) != 0;
    // The extra samples the directory itself stores (libtiff completes the
    // tag of a page without it), else the surplus over the colour channels,
    // the first of which is taken as associated alpha.
    uint16_t listed = 0;
    const uint16_t* kinds = nullptr;
    if (!TIFFGetStoredExtraSamplesPivlo(tif, &listed, &kinds)) return false;
    const uint16_t colours = colourChannelCount(f.photometric);
    if (listed > 0) {
        f.extraListed = true;
        const uint16_t* alpha = std::find(kinds, kinds + listed, EXTRASAMPLE_ASSOCALPHA);
        if (alpha != kinds + listed) f.alphaIndex = colours + static_cast<uint32_t>(alpha - kinds);
        f.extraSamples = listed;
    } else if ((f.extraSamples = SurplusSamples(f.samples, f.photometric)) > 0) {
        f.alphaIndex = colours;
    }
    f.extraSamples = std::min(f.extraSamples, f.samples);  // a count beyond the samples is damage
    *facts = f;
    return true;
}

}  // namespace zan

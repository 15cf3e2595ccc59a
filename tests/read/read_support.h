// The reading tests' job over a TIFF of any source kind, fixture pages and
// libtiff's reference decodes.
#pragma once

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/allocation_sweep.h"
#include "testkit/corpus.h"
#include "testkit/jpeg_fixtures.h"
#include "testkit/host_source.h"
#include "testkit/test_host.h"
#include "testkit/tiff_builder.h"
#include "testkit/tiff_fixtures.h"
#include "zantiff/zantiff.h"

// Designated initialisers leave members default-constructed, as meant.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zantest {

// A reading job whose source, of the chosen kind, holds `tiff`.
class ReadJob {
public:
    explicit ReadJob(const Bytes& tiff, SourceKind kind = SourceKind::Memory) : source_(host_, tiff, kind) {}

    int GetInfo() { return zanTIFFGetInfo(host_.ctx()); }

    // Every row of the page, or fewer when a read fails.
    std::vector<Bytes> ReadAll() {
        std::vector<Bytes> rows;
        Bytes line(1 << 20);
        for (uint32_t y = 0; y == 0 || y < host_->imageHeight; ++y) {
            const uint32_t n = zanTIFFReadNextScanLine(host_.ctx(), line.data(), static_cast<uint32_t>(line.size()));
            if (n == 0) break;
            rows.emplace_back(line.begin(), line.begin() + n);
        }
        return rows;
    }

    // Whether a host or a codec message told of a failure.
    bool Reported() const { return !host_.Errors().empty() || !host_.codecErrors.empty(); }
    std::vector<std::string> Errors() const { return host_.Errors(); }

    TestHost& host() { return host_; }
    ConversionContext* ctx() { return host_.ctx(); }
    ConversionContext* operator->() { return host_.ctx(); }
    const std::string& path() const { return source_.path(); }

private:
    TestHost host_;
    HostSource source_;
};

inline PageLayout Page(uint32_t width, uint32_t height, uint16_t samples = 1,
                       uint16_t photometric = PHOTOMETRIC_MINISBLACK, uint16_t bits = 8,
                       uint16_t compression = COMPRESSION_NONE, uint16_t planar = PLANARCONFIG_CONTIG,
                       uint32_t rowsPerStrip = 4) {
    return {.width = width, .height = height, .samplesPerPixel = samples, .bitsPerSample = bits,
            .photometric = photometric, .compression = compression, .planar = planar, .rowsPerStrip = rowsPerStrip};
}

inline PageLayout Tiled(PageLayout p, uint32_t size = 16) {
    p.tileWidth = p.tileHeight = size;
    return p;
}

// `p` as a palette page whose colour map's entry i is base + i * step.
inline PageLayout Palette(PageLayout p, int step, uint16_t base = 0) {
    p.photometric = PHOTOMETRIC_PALETTE;
    for (int i = 0; i < 3 << p.bitsPerSample; ++i) p.colorMap.push_back(static_cast<uint16_t>(base + i * step));
    return p;
}

inline Bytes OnePage(const PageLayout& page) { return MakeTiff({.pages = {page}}); }

// A Group 4 page of `photometric`, in one strip unless told otherwise.
inline Bytes G4Page(uint32_t width, uint32_t height, uint16_t photometric = PHOTOMETRIC_MINISWHITE,
                    uint32_t rowsPerStrip = 0, uint32_t tile = 0, uint16_t fillOrder = 0) {
    return OnePage({.width = width, .height = height, .bitsPerSample = 1, .photometric = photometric,
                    .compression = COMPRESSION_CCITTFAX4, .rowsPerStrip = rowsPerStrip ? rowsPerStrip : height,
                    .tileWidth = tile, .tileHeight = tile, .fillOrder = fillOrder});
}

// The tags of a page of one strip, without the strip's own.
inline std::vector<RawEntry> OneStripTags(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                                          uint16_t compression = COMPRESSION_NONE,
                                          uint16_t photometric = PHOTOMETRIC_MINISBLACK) {
    return {LongEntry(256, {width}), LongEntry(257, {height}), ShortEntry(258, std::vector<uint16_t>(samples, bits)),
            ShortEntry(259, {compression}), ShortEntry(262, {photometric}), ShortEntry(277, {samples}),
            LongEntry(278, {height})};
}

// A Deflate page whose single strip holds `stripBytes` bytes of no meaning.
inline Bytes HugePage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint32_t stripBytes) {
    return BuildTiff({{.entries = OneStripTags(width, height, samples, bits, COMPRESSION_ADOBE_DEFLATE),
                       .strips = {Bytes(stripBytes, 0x55)}}});
}

// A grey page whose 64-byte strip has no StripByteCounts: libtiff makes the
// count up from the image's size.
inline Bytes UncountedPage(uint32_t width, uint32_t height) {
    BuiltPage page{.entries = OneStripTags(width, height, 1, 8), .strips = {Bytes(64, 0x55)}, .stripTags = false};
    page.entries.push_back(LongEntry(273, {8}));
    return BuildTiff({page});
}

// Row y of a fixture page as the reader delivers it: 1 bit packed, 2 and 4
// bits widened to bytes, 16 bits whole (host order) when asked for and else
// by the high byte, separate planes one after another.
inline Bytes WantRow(const PageLayout& p, uint32_t y, uint32_t outputBits = 8) {
    const uint32_t bits = p.bitsPerSample, samples = p.samplesPerPixel;
    Bytes row(bits == 1 ? (p.width + 7) / 8 : 0);
    if (bits == 1) {
        for (uint32_t x = 0; x < p.width; ++x) row[x / 8] |= static_cast<uint8_t>(PixelValue(0, x, y, 0, 1) << (7 - x % 8));
        return row;
    }
    const bool planes = p.planar == PLANARCONFIG_SEPARATE;
    for (uint32_t i = 0; i < p.width * samples; ++i) {
        const uint32_t v = PixelValue(0, planes ? i % p.width : i / samples, y, planes ? i / p.width : i % samples, bits);
        if (bits == 16 && outputBits == 16) {
            const auto v16 = static_cast<uint16_t>(v);
            row.resize(row.size() + 2);
            std::memcpy(&row[row.size() - 2], &v16, 2);
        } else {
            row.push_back(static_cast<uint8_t>(bits == 16 ? v >> 8 : v * (255 / ((1u << bits) - 1))));
        }
    }
    return row;
}

inline std::vector<Bytes> WantRows(const PageLayout& p, uint32_t outputBits = 8) {
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < p.height; ++y) rows.push_back(WantRow(p, y, outputBits));
    return rows;
}

// libtiff's RGBA decode of the first page packed as the host's frame of
// `format` (8 RGB, 13/14 grey, 11/12 bilevel; 11 and 13 min-is-white); empty
// when libtiff cannot decode it.
inline Bytes RgbaFrame(const Bytes& tiff, uint32_t format) {
    LibtiffView view(tiff);
    if (!view) return {};
    const uint32_t w = view.Width(), h = view.Height();
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    const bool decoded = TIFFReadRGBAImageOriented(view.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    const uint32_t stride = (w + 7) / 8;
    const bool minIsWhite = format == 11 || format == 13;
    Bytes frame;
    if (decoded && (format == 11 || format == 12)) frame.assign(stride * h, 0);
    for (size_t i = 0; decoded && i < raster.size(); ++i) {
        const uint32_t v = raster[i], x = static_cast<uint32_t>(i % w);
        const auto r = static_cast<uint8_t>(TIFFGetR(v));
        if (format == 8) frame.insert(frame.end(), {r, static_cast<uint8_t>(TIFFGetG(v)), static_cast<uint8_t>(TIFFGetB(v))});
        else if (format == 13 || format == 14) frame.push_back(minIsWhite ? 255 - r : r);
        else if ((r >= 128) != minIsWhite) frame[stride * (i / w) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return frame;
}

}  // namespace zantest

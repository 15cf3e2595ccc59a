/*
 * Builds the benchmarks' inputs and the usual start and end of a job. GeneratedTiff writes a grey
 * multi-page TIFF with libtiff to a fixed temporary path, reads it back into memory, deletes the
 * file and caches the bytes for each parameter set. WriteTemporary turns bytes back into a file
 * for the benchmarks that read from files. InitFileJob builds on the quiet job by adding a source
 * file and, when one is given, a destination file. ReadRowsAndRelease is the last step of a read
 * job: it reads the rows, then destroys the codec object and releases the context.
 */
#include "bench_support.h"

#include "testkit/libtiff_view.h"
#include "testkit/test_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>

namespace zanbench {

// The returned reference stays valid for the whole process, because inserting into a std::map
// never moves the nodes already in it. Each pixel is (x ^ y) + p cut to 8 bits, so pages differ
// from one another; for example, x=3, y=5 on page 2 gives 6+2=8.
const Bytes& GeneratedTiff(uint32_t pages, uint32_t width, uint32_t height, uint16_t compression) {
    static std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint16_t>, Bytes> cache;
    auto key = std::make_tuple(pages, width, height, compression);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    // Every parameter set uses this one path: the file is written, read back and removed before
    // the function returns.
    const std::string path = "/tmp/zantiff-bench-generated.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path);
    std::vector<uint8_t> row(width);
    for (uint32_t p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        // Passing 0 lets libtiff choose the rows per strip from the page's scanline size.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x ^ y) + p);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        // Closes this page's directory, so the next pass of the loop starts a new page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep the first argument from being parsed as a function declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return cache.emplace(key, std::move(bytes)).first->second;
}

// Later calls with the same name truncate and overwrite the file. The stream is flushed and closed
// by its destructor on return, before the caller uses the path.
std::string WriteTemporary(const Bytes& bytes, const std::string& name) {
    const std::string path = "/tmp/zantiff-bench-" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Unmapped ("m"): libtiff reads the bytes through its read procedure, as the
// module's memory source does.
TIFF* OpenMemoryWithLibtiff(const Bytes& bytes, const char* mode) {
    // Appends "m" to whatever mode the caller passes.
    return zantest::OpenWithLibtiff(bytes, (std::string(mode) + "m").c_str());
}

void InitQuietJob(ConversionContext* ctx) { zantest::InitQuietJob(ctx); }

// The destination fields are set only when dest is non-null; a read-only job keeps the ones
// InitQuietJob set.
void InitFileJob(ConversionContext* ctx, FILE* source, FILE* dest) {
    InitQuietJob(ctx);
    ctx->sourceKind = ZAN_SOURCE_FILE;
    ctx->sourceFp = source;
    if (dest) {
        ctx->destKind = ZAN_DEST_FILE;
        ctx->destFp = dest;
    }
}

// line.size() is passed as the buffer's capacity. The first failed row ends the loop, but the
// teardown below runs either way, destroying the codec object before the context is released.
void ReadRowsAndRelease(benchmark::State& state, ConversionContext* ctx, Bytes& line, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y)
        if (!zanTIFFReadNextScanLine(ctx, line.data(), static_cast<uint32_t>(line.size()))) {
            state.SkipWithError("read failed");
            break;
        }
    benchmark::DoNotOptimize(line.data());
    zanDestroyTIFF(ctx);
    pivloReleaseContext(ctx);
}

}  // namespace zanbench

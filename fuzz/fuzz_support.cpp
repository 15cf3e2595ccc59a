/*
 * Turns fuzzer input into a job's source in one of three ways: memory, a stream with a seek
 * callback, or a stream without one. ReadInput and SeekInput move an InputStream's position, and a
 * nonzero chunk caps each read to exercise short reads. The file also builds small TIFFs (a tiny
 * grey page, and a JPEG page from given pieces) and runs a whole-page JPEG conversion into a
 * memory block grown by the module.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <tiffio.h>

#include "pivlo/pivlo.h"
#include "testkit/test_host.h"
#include "testkit/tiff_builder.h"
#include "zantiff/zantiff.h"

namespace zanfuzz {
namespace {

// Returns 0 when n is not positive or the stream is at its end. Example: size 10, position 4, n
// 100, chunk 3 copies 3 bytes and leaves position at 7.
int32_t ReadInput(void* buffer, int32_t n, void* user) {
    auto* in = static_cast<InputStream*>(user);
    if (n <= 0 || in->position >= in->size) return 0;
    size_t count = std::min<size_t>(static_cast<size_t>(n), in->size - in->position);
    if (in->chunk) count = std::min<size_t>(count, in->chunk);
    std::memcpy(buffer, in->data + in->position, count);
    in->position += count;
    return static_cast<int32_t>(count);
}

// For whence 1 and 2 the offset is read as signed, so seeks can go backwards. Example: size 100,
// whence 2, offset 0xFFFFFFF6 (-10) gives 90. A target that is negative or at least 0xFFFFFFFF
// returns the failure value and leaves the position as it was; a target past the end is accepted.
uint32_t SeekInput(uint32_t offset, int whence, void* user) {
    auto* in = static_cast<InputStream*>(user);
    int64_t target = whence == 0   ? int64_t{offset}
                     : whence == 1 ? static_cast<int64_t>(in->position) + static_cast<int32_t>(offset)
                     : whence == 2 ? static_cast<int64_t>(in->size) + static_cast<int32_t>(offset)
                                   : -1;
    if (target < 0 || target >= 0xFFFFFFFFll) return 0xFFFFFFFFu;
    in->position = static_cast<size_t>(target);
    return static_cast<uint32_t>(target);
}

}  // namespace

// The limit is 256 MiB: 256u << 20 bytes.
void InitQuietJob(ConversionContext* ctx) {
    // A page that claims more than 256 MiB (and whose data could hold it)
    // meets a refused allocation instead of running the fuzzer out of memory.
    zantest::InitQuietJob(ctx, 256u << 20);
}

void UseInputAsSource(ConversionContext* ctx, InputStream* input, uint8_t selector) {
    // Selectors 0 and 3 both pick memory, so half the selector values test the memory source.
    switch (selector % 4) {
    case 0:
    case 3:
        ctx->sourceKind = ZAN_SOURCE_MEMORY;
        ctx->sourceMemory = input->data;
        ctx->sourceMemorySize = static_cast<uint32_t>(input->size);
        break;
    case 1:
        ctx->sourceKind = ZAN_SOURCE_STREAM;
        ctx->sourceReadProc = ReadInput;
        ctx->sourceSeekProc = SeekInput;
        ctx->sourceUserData = input;
        break;
    // Without a seek callback the stream source is served by the stream buffer service.
    case 2:
        ctx->sourceKind = ZAN_SOURCE_STREAM;
        ctx->sourceReadProc = ReadInput;
        ctx->sourceSeekProc = nullptr;
        ctx->sourceUserData = input;
        break;
    }
}

}  // namespace zanfuzz

namespace zanfuzz {

std::vector<uint8_t> TinyTiff() { return zantest::BuildTiff({zantest::GreyPage(4, 2, 2)}); }

FILE* TemporaryStream(const std::vector<uint8_t>& bytes) {
    FILE* f = std::tmpfile();
    if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (f) std::rewind(f);
    return f;
}

std::vector<uint8_t> JpegTiff(const JpegPageLayout& layout, const std::vector<std::vector<uint8_t>>& pieces) {
    using namespace zantest;
    // kind 0 is grey (photometric 1), kind 1 is YCbCr (6) with 2 x 2 subsampling in tag 530, and
    // any other kind is RGB (2).
    const bool colour = layout.kind != 0;
    const uint16_t samples = colour ? 3 : 1;
    BuiltPage page;
    // pieces[0] becomes tag 347 as type 7 and must exist; every later piece becomes one strip.
    page.entries = {LongEntry(256, {layout.width}), LongEntry(257, {layout.height}),
                    ShortEntry(258, std::vector<uint16_t>(samples, 8)), ShortEntry(259, {COMPRESSION_JPEG}),
                    ShortEntry(262, {static_cast<uint16_t>(layout.kind == 0 ? 1 : layout.kind == 1 ? 6 : 2)}),
                    ShortEntry(277, {samples}), LongEntry(278, {layout.rowsPerStrip}),
                    TypedEntry(347, 7, static_cast<uint32_t>(pieces[0].size()), pieces[0])};
    page.strips.assign(pieces.begin() + 1, pieces.end());
    if (layout.kind == 1) page.entries.push_back(ShortEntry(530, {2, 2}));
    // Gives a page with no strip pieces a single empty strip.
    if (page.strips.empty()) page.strips.emplace_back();  // one strip of no bytes
    return BuildTiff({page});
}

// The conversion's result is not checked: only running it matters. block stays null if nothing is
// produced, and std::free of null does nothing. The codec object is destroyed before the context
// is released.
void RequestJpegData(const void* tiff, uint32_t size) {
    ConversionContext ctx;
    InitQuietJob(&ctx);
    ctx.sourceKind = ZAN_SOURCE_MEMORY;
    ctx.sourceMemory = tiff;
    ctx.sourceMemorySize = size;
    ctx.destFormat = ZAN_DEST_FORMAT_JPEG;
    void* block = nullptr;
    uint32_t produced = 0;
    ctx.destKind = ZAN_DEST_MEMORY;
    ctx.destMemory = &block;
    ctx.destSizeOut = &produced;
    uint32_t direct = 0;
    zanTIFFToFrameBuffer(&ctx, &direct);
    zanDestroyTIFF(&ctx);
    pivloReleaseContext(&ctx);
    std::free(block);
}

}  // namespace zanfuzz

// zanJPEGToTIFF and zanG4ToTIFF: streams wrapped unchanged into a one-page
// TIFF of the stream's own pixels, and what each call leaves behind.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>

#include "testkit/handler_probe.h"
#include "testkit/host_source.h"
#include "testkit/jpeg_fixtures.h"
#include "testkit/libtiff_view.h"
#include "write_support.h"

namespace {

using namespace zantest;

// A wrapping job over `stream` (a file's from offset 100); every call leaves
// no codec object or file record, and libtiff's handlers as they were.
class WrapJob : public WriteJob {
public:
    WrapJob(const Bytes& stream, SourceKind from = SourceKind::Memory, DestKind dest = DestKind::GrowingMemory)
        : WriteJob(dest), source_(host(), stream, from, {.baseOffset = 100}) {}
    int Jpeg() {
        direct_ = 1;
        return Checked(zanJPEGToTIFF(host().ctx(), &direct_));
    }
    int G4() { return Checked(zanG4ToTIFF(host().ctx())); }
    uint32_t direct() const { return direct_; }

private:
    int Checked(int result) {
        EXPECT_EQ((*this)->tiff, nullptr);
        EXPECT_EQ((*this)->fileHandle, nullptr);
        EXPECT_TRUE(HandlerProbe::InForce());
        return result;
    }
    HandlerProbe probe_;  // the handlers the calls must leave in force
    HostSource source_;
    uint32_t direct_ = 1;
};

// The first strip as stored, and the page as libtiff decodes it (JPEG as RGB).
std::pair<Bytes, Bytes> StripAndPixels(const Bytes& tiff) {
    LibtiffView view(tiff);
    if (!view) return {};
    TIFFSetField(view.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    bool complete = false;
    Bytes pixels = view.Decoded(&complete);
    if (!complete) pixels.clear();
    return {view.Raw(tiff), pixels};
}

// A stream of 50 x 35 pixels: not a whole number of MCUs.
JpegStreamLayout Stream(int components, int h, int v, bool rgb = false) {
    JpegStreamLayout stream;
    stream.page = {.width = 50, .height = 35, .components = components, .h = h, .v = v, .rgb = rgb};
    return stream;
}

TEST(JpegWrap, PagesDecodeToTheStreamsOwnPixels) {
    // From every source kind the stream is the strip, unchanged, under tags
    // of its own layout and density; teardown neither hands the memory image
    // over again nor releases it.
    JpegStreamLayout dense = Stream(3, 2, 2);
    dense.density = 118;  // dots a centimetre
    dense.densityUnit = 2;
    const std::string ycbcr = "Photometric Interpretation: YCbCr";
    const struct Case {
        const char* what;
        JpegStreamLayout stream;
        std::vector<std::string> lines, absent;
    } cases[] = {
        {"4:2:0", dense, {ycbcr, "YCbCr Subsampling: 2, 2", "Resolution: 299.72, 299.72 pixels/inch"}, {}},
        {"4:2:2", Stream(3, 2, 1), {ycbcr, "YCbCr Subsampling: 2, 1"}, {"Resolution"}},
        {"4:4:4", Stream(3, 1, 1), {ycbcr, "YCbCr Subsampling: 1, 1"}, {"Resolution"}},
        {"4:1:1", Stream(3, 4, 1), {ycbcr, "YCbCr Subsampling: 4, 1"}, {"Resolution"}},
        {"grey", Stream(1, 1, 1), {"Photometric Interpretation: min-is-black"}, {"YCbCr Subsampling", "Resolution"}},
        {"RGB", Stream(3, 1, 1, true), {"Photometric Interpretation: RGB color"}, {"YCbCr Subsampling", "Resolution"}},
    };
    for (const Case& c : cases)
        for (SourceKind from : {SourceKind::Memory, SourceKind::File, SourceKind::Callbacks}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", source " << static_cast<int>(from));
            const Bytes jpeg = MakeJpeg(c.stream);
            WrapJob job(jpeg, from);
            ASSERT_EQ(job.Jpeg(), 1) << ::testing::PrintToString(job.host().Errors());
            EXPECT_EQ(job.direct(), 1u);
            EXPECT_EQ(job->outputWidth, 50u);
            void* const handed = *static_cast<void**>(job->destMemory);
            zanDestroyTIFF(job.host().ctx());
            EXPECT_EQ(*static_cast<void**>(job->destMemory), handed);
            EXPECT_TRUE(TestAllocator::Owns(handed));
            const Bytes tiff = job.Finish();
            EXPECT_EQ(StripAndPixels(tiff), std::make_pair(jpeg, DecodeJpeg(jpeg, c.stream.page.rgb, true).pixels));
            const std::string tags = DumpPage(tiff, 0).tags;
            ExpectListing(tags, {"Compression Scheme: JPEG", "Image Width: 50 Image Length: 35", "Rows/Strip: 35"});
            ExpectListing(tags, c.lines, c.absent);
        }
}

TEST(StreamWraps, CallsThatGiveNoPageSayWhy) {
    // Streams a page cannot hold as they are are declined with a trace;
    // unusable sources and destinations are refused.
    JpegStreamLayout unequal = Stream(3, 2, 2), chroma = Stream(3, 2, 2);
    unequal.crH = 2;
    chroma.cbH = chroma.crH = 2;  // libtiff reads chroma of 1 x 1 only
    Bytes remainder = MakeJpeg(Stream(3, 3, 1));  // Y 3 x 1 over chroma 2 x 1
    SetFrameSampling(remainder, 1, 2, 1);
    SetFrameSampling(remainder, 2, 2, 1);
    const Bytes jpeg = MakeJpeg(Stream(3, 2, 2));
    const char* const invalid = "No direct conversion: Invalid subsampling factors.";
    const struct Case {
        Bytes stream;
        SourceKind from;
        void (*spoil)(ConversionContext*);
        int result;
        const char* message;
        bool g4 = false;
    } cases[] = {
        {MakeJpeg(Stream(4, 1, 1)), SourceKind::Memory, nullptr, 1, "No direct conversion: num components not 3 or 1."},
        {MakeJpeg(unequal), SourceKind::Memory, nullptr, 1,
         "No direct conversion: Unequal subsampling factors for the cb and cr comps."},
        {MakeJpeg(Stream(3, 3, 1)), SourceKind::Memory, nullptr, 1, invalid},
        {remainder, SourceKind::Memory, nullptr, 1, invalid},
        {MakeJpeg(chroma), SourceKind::Memory, nullptr, 1, invalid},
        {Bytes(300, 0x42), SourceKind::Memory, nullptr, 0,
         "Unable to read the JPEG header: Not a JPEG file: starts with 0x42 0x42"},
        {jpeg, SourceKind::Callbacks, [](ConversionContext* ctx) { ctx->sourceSeekProc = nullptr; }, 0,
         "A JPEG stream source needs read and seek functions."},
        {jpeg, SourceKind::Memory, [](ConversionContext* ctx) { ctx->sourceKind = ZAN_SOURCE_FILE; }, 0,
         "The JPEG source file cannot be read."},
        {jpeg, SourceKind::Memory,
         [](ConversionContext* ctx) {
             ctx->destKind = ZAN_DEST_FILE;
             ctx->destPath = "/nonexistent-dir/out.tif";
         },
         0, "Reopening file"},
        // A Group 4 stream read from where the file stands (at its end) when
        // a memory source has no memory.
        {{}, SourceKind::File,
         [](ConversionContext* ctx) {
             ctx->sourceKind = ZAN_SOURCE_MEMORY;
             std::fseek(ctx->sourceFp, 0, SEEK_END);
         },
         0, "The source holds no data to wrap.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        WrapJob job(c.stream, c.from);
        job->imageWidth = job->imageHeight = 8;
        if (c.spoil) c.spoil(job.host().ctx());
        EXPECT_EQ(c.g4 ? job.G4() : job.Jpeg(), c.result);
        EXPECT_EQ(job.direct(), c.result == 1 ? 0u : 1u);
        EXPECT_EQ(job.host().Errors(), std::vector<std::string>(c.result == 1 ? 0 : 1, c.message));
        ASSERT_FALSE(job.host().messages.empty());
        EXPECT_EQ(job.host().messages.back().text, c.message);
        EXPECT_EQ(job->memBase, nullptr);
        EXPECT_TRUE(job.Finish().empty());
    }
}

// The Group 4 strip of a one-strip min-is-white 70 x 30 page, and its pixels.
std::pair<Bytes, Bytes> G4Stream() {
    const Bytes tiff = MakeTiff({.pages = {{.width = 70, .height = 30, .bitsPerSample = 1,
                                            .photometric = PHOTOMETRIC_MINISWHITE,
                                            .compression = COMPRESSION_CCITTFAX4, .rowsPerStrip = 30}}});
    return {StripAndPixels(tiff).first, DecodeWithLibtiff(tiff)[0].pixels};
}

TEST(G4Wrap, TheStreamBecomesThePageOnEveryDestination) {
    // Every destination kind receives the same page of the stream's pixels.
    const auto [strip, pixels] = G4Stream();
    Bytes first;
    for (DestKind dest : {DestKind::GrowingMemory, DestKind::FileReopened, DestKind::Callbacks, DestKind::FixedBuffer}) {
        SCOPED_TRACE(static_cast<int>(dest));
        WrapJob job(strip, SourceKind::Memory, dest);
        job->imageWidth = 70;
        job->imageHeight = 30;
        job->whiteIsZero = 1;
        job->outputXResolution = job->outputYResolution = 200;
        ASSERT_EQ(job.G4(), 1) << ::testing::PrintToString(job.host().Errors());
        const Bytes tiff = job.Finish();
        if (first.empty()) first = tiff;
        EXPECT_EQ(tiff, first);
        const auto pages = DecodeWithLibtiff(tiff);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].pixels, pixels);
        ExpectListing(DumpPage(tiff, 0).tags, {"Compression Scheme: CCITT Group 4", "Rows/Strip: 30",
                                               "Photometric Interpretation: min-is-white",
                                               "Resolution: 200, 200 pixels/inch"});
    }
}

// A source of 1.5 MiB of data whose next read fails.
int32_t FailingAfterData(void* buffer, int32_t n, void* user) {
    auto* left = static_cast<int32_t*>(user);
    if (*left == 0) return -1;
    const int32_t got = std::min(n, *left);
    std::memset(buffer, 0x55, static_cast<size_t>(got));
    *left -= got;
    return got;
}

TEST(G4Wrap, ARefusedOrFailedWrapLeavesTheDestinationAsItWas) {
    // An empty source is refused before the destination is opened: a file or
    // a host stream keeps its bytes. A source failing midway gives its page
    // up: the file keeps its one page and libtiff's complaints stay unheard.
    const Bytes existing = MakePages(1);
    for (const DestKind kind : {DestKind::FileReopened, DestKind::Callbacks})
        for (const uint32_t append : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "destination " << static_cast<int>(kind) << ", append " << append);
            TestHost host;
            HostDestination dest(host, kind);
            dest.Preload(existing);
            host->appendPages = append;
            host->sourceKind = ZAN_SOURCE_MEMORY;
            host->sourceMemory = existing.data();
            host->sourceMemorySize = 0;
            host->imageWidth = host->imageHeight = 8;
            EXPECT_EQ(zanG4ToTIFF(host.ctx()), 0);
            EXPECT_EQ(host.Errors(), std::vector<std::string>{"The source holds no data to wrap."});
            EXPECT_TRUE(host.codecErrors.empty());
            host.EndJob();
            EXPECT_EQ(dest.Written(), existing);
        }
    TestHost host;
    HostDestination dest(host, DestKind::FileReopened);
    dest.Preload(existing);
    int32_t left = 3 << 19;
    host->appendPages = 1;
    host->sourceKind = ZAN_SOURCE_STREAM;
    host->sourceReadProc = FailingAfterData;
    host->sourceUserData = &left;
    host->imageWidth = host->imageHeight = 8;
    EXPECT_EQ(zanG4ToTIFF(host.ctx()), 0);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"The source cannot be read to its end."});
    EXPECT_TRUE(host.codecErrors.empty()) << host.codecErrors[0].text;
    host.EndJob();
    const Bytes after = dest.Written();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(existing.size())), existing);
    EXPECT_EQ(DecodeWithLibtiff(after).size(), 1u);
}

TEST(StreamWraps, EveryAllocationCanFailCleanly) {
    // A failed allocation is reported, leaves no memory image and leaks nothing.
    const Bytes jpeg = MakeJpeg(Stream(3, 2, 2)), g4 = G4Stream().first;
    for (const Bytes* stream : {&jpeg, &g4})
        SweepAllocations<WrapJob>(
            [&](WrapJob& job) {
                job->imageWidth = 70;
                job->imageHeight = 30;
                const int result = stream == &jpeg ? job.Jpeg() : job.G4();
                EXPECT_TRUE(result || job->memBase == nullptr);
                return result == 1;
            },
            *stream);
}

}  // namespace

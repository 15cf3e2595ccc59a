// Compressed pages handed on undecoded: raw strips, JPEG strips joined into
// one stream of the page's pixels; soft refusals fall back to decoding.

#include "read_support.h"
#include "testkit/host_destination.h"

namespace {

using namespace zantest;
using Texts = std::vector<std::string>;

// The destinations; a file holds "old", reopened or kept and written after.
const struct Out {
    const char* name;
    DestKind kind;
    // Set for a file destination that keeps its stream. The preloaded "old" bytes then stay ahead
    // of the output; otherwise the reopened file holds only what is written.
    bool kept = false;
} kOuts[] = {{"block", DestKind::GrowingMemory}, {"file", DestKind::FileReopened},
             {"dummyfile", DestKind::FileReopened, true}, {"callbacks", DestKind::Callbacks},
             {"fixed buffer", DestKind::FixedBuffer}};
// This is preloaded into file destinations, so the written bytes show whether the file was
// truncated or appended to.
const Bytes kOld = {'o', 'l', 'd'};

// A pass-through job: the page in memory, delivered to `out`.
struct PassJob {
    // The capacity matters to fixed buffers; the preload applies only to reopened files.
    PassJob(const Bytes& tiff, uint32_t destFormat, const Out& out = kOuts[0], uint32_t capacity = 1 << 16)
        : job(tiff), dest(job.host(), out.kind,
                          {.capacity = capacity, .preload = out.kind == DestKind::FileReopened ? kOld : Bytes(),
                           .keptStream = out.kept}) {
        job->destFormat = destFormat;
    }
    // `direct` comes back as 1 when the page was handed on undecoded and stays 0 when it was
    // decoded instead.
    int Run() { return zanTIFFToFrameBuffer(job.ctx(), &direct); }
    // Pass-through reasons are looked for among messages of severity 2 and level 1, matched on
    // their exact text.
    bool Traced(const std::string& text) {
        const auto& all = job.host().messages;
        return std::any_of(all.begin(), all.end(),
                           [&](const Message& m) { return m.severity == 2 && m.level == 1 && m.text == text; });
    }

    // `job` must be declared before `dest`, because members are built in declaration order and
    // `dest` is built from `job.host()`.
    ReadJob job;
    HostDestination dest;
    uint32_t direct = 0;
};

TEST(RawStrips, OneStripPagesArriveAsStoredOnEveryDestination) {
    // The strip's bytes (bit-reversed for FillOrder 2), nothing decoded, traced.
    auto reversed = [](Bytes b) {
        TIFFReverseBits(b.data(), static_cast<tmsize_t>(b.size()));
        return b;
    };
    // Leaving rowsPerStrip at 0 makes each Group 4 page a single strip.
    const Bytes g4 = G4Page(45, 20), g4Fill2 = G4Page(45, 20, PHOTOMETRIC_MINISWHITE, 0, 0, FILLORDER_LSB2MSB);
    // One 48-row strip without shared tables: a single strip passes whole, so the tables are not
    // needed.
    const Bytes jpeg = MakeJpegTiff({.rowsPerStrip = 48, .components = 1, .tables = false});
    const struct Case {
        const char* what;
        Bytes tiff;
        // `format` is the expected outputFormat: 1 for Group 4, and 2 for a one-component JPEG.
        uint32_t destFormat, format, width;
        Bytes want;
    } cases[] = {
        {"Group 4", g4, ZAN_DEST_FORMAT_G4, 1, 45, RawChunk(g4)},
        {"Group 4, FillOrder 2: bits reversed", g4Fill2, ZAN_DEST_FORMAT_G4, 1, 45, reversed(RawChunk(g4Fill2))},
        {"grey JPEG stream", jpeg, ZAN_DEST_FORMAT_JPEG, 2, 64, RawChunk(jpeg)},
    };
    for (const Case& c : cases)
        for (const Out& out : kOuts) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << out.name);
            PassJob pass(c.tiff, c.destFormat, out);
            ASSERT_EQ(pass.Run(), 1) << ::testing::PrintToString(pass.job.Errors());
            EXPECT_EQ(std::tuple(pass.direct, pass.job->outputFormat, pass.job->outputWidth),
                      std::tuple(1u, c.format, c.width));
            // After a pass-through no frame buffer is left and the libtiff handle is closed.
            EXPECT_TRUE(!pass.job->frameData && !pass.job->tiff);
            Bytes want = out.kept ? kOld : Bytes();  // the kept stream's bytes stay
            want.insert(want.end(), c.want.begin(), c.want.end());
            EXPECT_EQ(pass.dest.Written(), want);
            EXPECT_TRUE(pass.Traced("Converted w/o decompression; single strip."));
        }
}

// The joined stream of `tiff` decodes as its strips do one by one (or, when
// allowed, the join declines and the page is decoded).
void ExpectLosslessJoin(const Bytes& tiff, const std::string& what, bool mayDecline = false) {
    SCOPED_TRACE(what);
    PassJob pass(tiff, ZAN_DEST_FORMAT_JPEG);
    ASSERT_EQ(pass.Run(), 1) << ::testing::PrintToString(pass.job.Errors());
    // Corpus pages may decline the join and be decoded instead; that counts as a pass.
    if (mayDecline && pass.direct == 0) return;
    // On failure, the last message shows the traced reason for declining.
    ASSERT_EQ(pass.direct, 1u) << pass.job.host().messages.back().text;
    // The reference decodes each strip on its own and stacks the results, so matching pixels mean
    // the join lost nothing.
    const DecodedJpeg joined = DecodeJpeg(pass.dest.Written()), strips = DecodeJpegStrips(tiff);
    ASSERT_FALSE(joined.pixels.empty());
    EXPECT_EQ(std::tuple(joined.width, joined.height, pass.job->outputHeight),
              std::tuple(strips.width, strips.height, strips.height));
    EXPECT_TRUE(joined.pixels == strips.pixels);
    // One component is reported as format 2, anything else as 8.
    EXPECT_EQ(pass.job->outputFormat, joined.components == 1 ? 2u : 8u);
}

TEST(JpegJoin, JoinedStreamsDecodeToThePagesPixels) {
    // Every sampling, with and without restarts, RGB, and the corpus's pages.
    const struct Layout {
        const char* what;
        int components, h, v;
        uint32_t rowsPerStrip;
    } layouts[] = {{"4:2:0", 3, 2, 2, 16}, {"4:2:2", 3, 2, 1, 8}, {"1x2", 3, 1, 2, 16},
                   {"4:4:4", 3, 1, 1, 8},  {"grey", 1, 1, 1, 8},  {"4:2:0, one strip", 3, 2, 2, 48}};
    for (const Layout& l : layouts)
        for (int restart : {0, 2}) {
            // 72 pixels: not whole 16-pixel MCUs; restarts divide each strip's.
            const int interval = restart ? (72 + 8 * l.h - 1) / (8 * l.h) : 0;
            ExpectLosslessJoin(MakeJpegTiff({.width = 72, .rowsPerStrip = l.rowsPerStrip, .components = l.components,
                                             .h = l.h, .v = l.v, .restartInterval = interval}),
                               std::string(l.what) + (restart ? ", restarts" : ""));
        }
    // An RGB page carries an Adobe segment, which the join must keep so that the colours decode
    // the same.
    ExpectLosslessJoin(MakeJpegTiff({.h = 1, .v = 1, .rgb = true}), "RGB, with its Adobe segment");
    // Only corpus pages that are readable, multi-strip and untiled are joined, and they are
    // allowed to decline.
    for (const CorpusFile& file : CorpusFiles())
        if (file.status != "bad" && file.HasCategory("jpeg-multistrip") && !file.HasCategory("tiled"))
            ExpectLosslessJoin(ReadFileBytes(file.path), file.relpath, true);
}

// `tiff` with the first `from` in its strips (before the directory) made `to`.
Bytes Patched(Bytes tiff, const Bytes& from, const Bytes& to) {
    // The search starts past the 8-byte header, and only the first match is overwritten in place.
    // If nothing matches, the bytes come back unchanged.
    auto at = std::search(tiff.begin() + 8, tiff.end(), from.begin(), from.end());
    if (at != tiff.end()) std::copy(to.begin(), to.end(), at);
    return tiff;
}

TEST(PassThrough, PagesThatCannotPassAreDecodedWithTheReasonTraced) {
    // Nothing handed over, the reason traced, the page decoded (or refused).
    const Bytes plain = MakeJpegTiff({});
    // Turning the end marker into a stuffed 0xFF 0x00 leaves the strip with no end marker.
    const Bytes noEnd = Patched(plain, Bytes{0xFF, 0xD9}, Bytes{0xFF, 0x00});
    // The restart interval in the first DRI segment goes from 2 to 4, so the strips no longer
    // agree.
    const Bytes otherRestarts = Patched(MakeJpegTiff({.restartInterval = 2}), Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02},
                                        Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04});
    // The longer replacement overwrites the frame header up to its component count, which it sets
    // to 0.
    const Bytes noComponents = Patched(plain, Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08},
                                       Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x30, 0x00, 0x40, 0x00});
    const struct Case {
        const char* what;
        Bytes tiff;
        uint32_t destFormat;
        std::string trace;
        // When this is false, the page is refused altogether: Run returns 0 and no frame is left.
        bool decodes = true;
    } cases[] = {
        {"min-is-black Group 4", G4Page(45, 20, PHOTOMETRIC_MINISBLACK), ZAN_DEST_FORMAT_G4,
         "No direct conversion: the Group 4 page is not min-is-white."},
        {"Group 4 of several strips", G4Page(45, 20, PHOTOMETRIC_MINISWHITE, 10), ZAN_DEST_FORMAT_G4,
         "No direct conversion: the Group 4 page has several strips or tiles."},
        {"JPEG asked for as Group 4", plain, ZAN_DEST_FORMAT_G4, ""},
        {"no tables", MakeJpegTiff({.tables = false}), ZAN_DEST_FORMAT_JPEG,
         "Conversion without decompression failed: no jpeg table or no SOI at start."},
        {"strips that carry their own tables", MakeJpegTiff({.wholeStrips = true}), ZAN_DEST_FORMAT_JPEG,
         "Conversion w/o decompression failed : unexpected jpeg marker."},
        {"strips of half a 16-row MCU", MakeJpegTiff({.rowsPerStrip = 8}), ZAN_DEST_FORMAT_JPEG,
         "Conversion w/o decompression failed: strip height not multiple of mcu height."},
        {"a strip without its end", noEnd, ZAN_DEST_FORMAT_JPEG,
         "Conversion w/o decompression failed: missing expected end jpeg marker."},
        {"restart intervals that differ", otherRestarts, ZAN_DEST_FORMAT_JPEG,
         "Conversion w/o decompression failed: inconsistent DRI's."},
        {"a frame without components", noComponents, ZAN_DEST_FORMAT_JPEG,
         "Conversion w/o decompression failed: invalid SOF.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PassJob pass(c.tiff, c.destFormat);
        EXPECT_EQ(pass.Run(), c.decodes ? 1 : 0) << ::testing::PrintToString(pass.job.Errors());
        // An empty trace means the reason is not checked.
        EXPECT_TRUE(c.trace.empty() || pass.Traced(c.trace));
        // A decline writes nothing, reports direct 0, and leaves a decoded frame exactly when the
        // page decodes.
        EXPECT_EQ(std::tuple(pass.direct, pass.dest.Written(), pass.job->frameData != nullptr),
                  std::tuple(0u, Bytes(), c.decodes));
    }
}

TEST(JpegJoin, FailuresOfMemoryAndFilesAreReported) {
    // A failed allocation or destination file is reported, no block left.
    const Bytes tiff = MakeJpegTiff({});
    // Each run fails the nth allocation. It must either succeed or report the failure; the
    // lambda's result tells the sweep whether the run still passed through.
    FailEachAllocation([&](int n) {
        PassJob pass(tiff, ZAN_DEST_FORMAT_JPEG);
        FailAllocation(n);
        const int result = pass.Run();
        EXPECT_TRUE(result || pass.job.Reported());
        return result == 1 && pass.direct == 1;
    });
    // kOuts[1] is a reopened file, and its path lies in a directory that does not exist.
    PassJob unopenable(tiff, ZAN_DEST_FORMAT_JPEG, kOuts[1]);
    unopenable.job->destPath = "/nonexistent-dir/zantiff/out.jpg";
    EXPECT_EQ(unopenable.Run(), 0);
    EXPECT_EQ(unopenable.job.Errors(), Texts{"File access error."});
}

// `stream` wrapped by the module: a JPEG from memory, or a min-is-white
// Group 4 stream of `width` x `height` from byte 100 of a file.
Bytes Wrapped(const Bytes& stream, bool jpeg, uint32_t width = 0, uint32_t height = 0) {
    // 100 bytes of padding put the Group 4 stream at byte 100 of the file. The seek then starts
    // the read there.
    Bytes padded(100, 0xFF);
    padded.insert(padded.end(), stream.begin(), stream.end());
    ReadJob job(jpeg ? stream : padded, jpeg ? SourceKind::Memory : SourceKind::File);
    if (!jpeg) std::fseek(job->sourceFp, 100, SEEK_SET);
    HostDestination dest(job.host(), DestKind::GrowingMemory);
    // The JPEG call must leave this at 1; the Group 4 call does not take it.
    uint32_t direct = 1;
    job->imageWidth = width;
    job->imageHeight = height;
    // The stream is marked min-is-white, like the Group 4 pages passed through.
    job->whiteIsZero = 1;
    EXPECT_EQ(jpeg ? zanJPEGToTIFF(job.ctx(), &direct) : zanG4ToTIFF(job.ctx()), 1) << ::testing::PrintToString(job.Errors());
    EXPECT_EQ(direct, 1u);
    // The job is ended before the destination's bytes are taken.
    job.host().EndJob();
    return dest.Written();
}

// What the pass-through delivers for the page, or empty when it declines.
Bytes PassedThrough(const Bytes& tiff, uint32_t destFormat) {
    PassJob pass(tiff, destFormat);
    // A failed run and a page that was decoded both give empty bytes.
    return pass.Run() == 1 && pass.direct == 1 ? pass.dest.Written() : Bytes();
}

TEST(JpegJoin, AFixedBufferOfTheJoinedStreamsSizeTakesIt) {
    // Any capacity from the joined stream's size on gives it, though the
    // first strip's and the frame's headers need not fit together; one byte
    // less is refused.
    for (const JpegPageLayout& layout : {JpegPageLayout{}, JpegPageLayout{.rowsPerStrip = 48},
                                         JpegPageLayout{.rowsPerStrip = 48, .restartInterval = 4}}) {
        SCOPED_TRACE(layout.restartInterval);
        const Bytes tiff = MakeJpegTiff(layout);
        const Bytes joined = PassedThrough(tiff, ZAN_DEST_FORMAT_JPEG);
        ASSERT_FALSE(joined.empty());
        // Capacities run from one byte short of the joined size up to 63 bytes over it.
        for (size_t capacity = joined.size() - 1; capacity < joined.size() + 64; ++capacity) {
            SCOPED_TRACE(capacity);
            PassJob pass(tiff, ZAN_DEST_FORMAT_JPEG, kOuts[4], static_cast<uint32_t>(capacity));
            const bool fits = capacity >= joined.size();
            EXPECT_EQ(pass.Run(), fits ? 1 : 0);
            EXPECT_TRUE(!fits || pass.direct == 1) << pass.job.host().messages.back().text;
            EXPECT_EQ(pass.dest.Written(), fits ? joined : Bytes());
            // A refused or filled buffer must not be written past its capacity.
            EXPECT_TRUE(pass.dest.GuardIntact());
            EXPECT_EQ(pass.job.Errors(), fits ? Texts{} : Texts{"Destination buffer is too small for the data."});
        }
    }
}

TEST(RoundTrips, StreamsTakenFromPagesAndWrappedAgainComeBackUnchanged) {
    // JPEG pages of each colour kind, the corpus's one-strip Group 4 pages
    // (their wrapped stream decodes to the page's pixels).
    for (const JpegPageLayout& layout : {JpegPageLayout{}, JpegPageLayout{.h = 1, .v = 1, .rgb = true},
                                     JpegPageLayout{.components = 1, .h = 1, .v = 1}}) {
        SCOPED_TRACE(::testing::Message() << layout.components << layout.rgb);
        const Bytes stream = PassedThrough(MakeJpegTiff(layout), ZAN_DEST_FORMAT_JPEG);
        ASSERT_FALSE(stream.empty());
        // Wrapping the stream and passing the result through again must give back the same bytes.
        EXPECT_EQ(PassedThrough(Wrapped(stream, true), ZAN_DEST_FORMAT_JPEG), stream);
    }
    int pages = 0;
    for (const CorpusFile& file : CorpusFiles()) {
        // Only one-strip, min-is-white Group 4 pages that the corpus marks as ok are used.
        if (file.status != "ok" || file.description.find("MinIsWhite; CCITT-G4; 1 strip(s)") == std::string::npos)
            continue;
        SCOPED_TRACE(file.relpath);
        const Bytes page = ReadFileBytes(file.path);
        const Bytes stream = PassedThrough(page, ZAN_DEST_FORMAT_G4);
        ASSERT_FALSE(stream.empty());
        const DecodedPage source = DecodeWithLibtiff(page).at(0);
        const Bytes wrapped = Wrapped(stream, false, source.width, source.height);
        EXPECT_EQ(DecodeWithLibtiff(wrapped).at(0).pixels, source.pixels);
        // The wrapped page must also pass through, back to the same stream.
        EXPECT_EQ(PassedThrough(wrapped, ZAN_DEST_FORMAT_G4), stream);
        ++pages;
    }
    // Without a corpus nothing is checked; with one, at least 4 such pages must have been found.
    EXPECT_TRUE(CorpusDir().empty() || pages > 3) << pages;
}

}  // namespace

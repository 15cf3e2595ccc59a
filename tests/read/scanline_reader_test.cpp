// zanTIFFReadNextScanLine: the lines of every page kind from every source
// kind, the line size, and the reader's states and refusals.

#include <unistd.h>

#include <cmath>

#include "read_support.h"

namespace {

using namespace zantest;

Bytes TwoPagesSecondSevenWide() { return MakeTiff({.pages = {Page(16, 8), Page(7, 8)}}); }

// Each case is read from every source kind in kSourceKinds, except that a case with
// streamBufferToo false skips the stream buffer. The rows must equal WantRows for the page at the
// case's output bits.
TEST(ScanlineReader, RowsOfEachPageKindFromEverySource) {
    // Every line as the page's samples say. A stream buffer source is read
    // once and forward only: the planes of a page cannot be gone back to.
    const auto rgb = [](uint16_t bits, uint16_t compression = COMPRESSION_NONE, uint16_t planar = PLANARCONFIG_CONTIG) {
        // Gives a 13x9 three-sample RGB page at the given bits, compression and planar layout, so
        // that each case changes only what it names.
        return Page(13, 9, 3, PHOTOMETRIC_RGB, bits, compression, planar);
    };
    // An outputBits of 0 leaves the output width to the reader. The "anything but 16" case shows
    // that a 16-bit page then comes as 8 bits. streamBufferToo is false only for separate planes,
    // which a forward-only source cannot go back to.
    const struct Case { const char* what; PageLayout page; uint32_t outputBits; bool streamBufferToo = true; } cases[] = {
        {"RGB", rgb(8), 0},
        {"RGB, LZW", rgb(8, COMPRESSION_LZW), 0},
        {"16 bits kept", rgb(16), 16},
        {"16 bits reduced", rgb(16), 8},
        {"anything but 16 delivers 8 bits", rgb(16), 0},
        {"2-bit grey", Page(11, 8, 1, PHOTOMETRIC_MINISBLACK, 2), 0},
        {"4-bit grey", Page(11, 8, 1, PHOTOMETRIC_MINISBLACK, 4), 0},
        {"five inks are no extra samples", Page(3, 2, 5, PHOTOMETRIC_SEPARATED), 0},
        {"separate planes one after another", rgb(8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE), 0, false},
        {"tiles", Tiled(Page(40, 37, 3, PHOTOMETRIC_RGB)), 0},
        {"tiles of separate planes", Tiled(Page(40, 37, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE)), 0},
        {"bilevel Group 4, packed", Page(20, 8, 1, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4), 0},
    };
    for (const Case& c : cases)
        for (SourceKind source : kSourceKinds) {
            // A stream buffer source is read once and forward only, so a page whose planes follow
            // one another cannot be read from it.
            if (source == SourceKind::StreamBuffer && !c.streamBufferToo) continue;
            SCOPED_TRACE(::testing::Message() << c.what << ", source " << NameOf(source));
            ReadJob job(OnePage(c.page), source);
            job->outputBitsPerSample = c.outputBits;
            // Dropping extra samples is asked for in every case. The five-ink page keeps its five
            // samples, because inks are not extra samples.
            job->dropExtraSamples = 1;
            // Any messages the job collected are printed with a failure, so a refused page shows
            // why it gave no rows.
            EXPECT_EQ(job.ReadAll(), WantRows(c.page, c.outputBits)) << ::testing::PrintToString(job.Errors());
        }
}

// The same page is read with two colour maps. One has every entry at most 255, and the other has
// entries above 255.
TEST(ScanlineReader, PaletteEntriesAreScaledOnlyWhenWide) {
    // Entries of at most 255 are used as they are, wider ones scaled.
    PageLayout p = Page(6, 2, 1, PHOTOMETRIC_PALETTE);
    // PixelValue gives the 8-bit index that the page's pattern stores for the pixel whose RGB
    // lands in bytes 3..5 of row 0.
    const auto index = static_cast<uint8_t>(PixelValue(0, 1, 0, 0, 8));
    // narrow maps every entry to i % 256, so in each of the three 256-entry channel blocks the
    // index maps to itself. The pixel then reads as index, index, index.
    std::vector<uint16_t> narrow(768), wide(768, 0);
    for (int i = 0; i < 768; ++i) narrow[i] = static_cast<uint16_t>(i % 256);
    // Only the entries for this index are set in wide. The 65535 makes the map wide, so every
    // entry is scaled.
    wide[index] = 65535;
    wide[256 + index] = 257;
    // The expected 255, 1, 0 shows that the scaling keeps 257 and 256 apart: 257 becomes 1 and 256
    // becomes 0. A plain shift by 8 would give 1 for both.
    wide[512 + index] = 256;
    for (const auto& [map, want] : {std::pair{narrow, Bytes(3, index)}, std::pair{wide, Bytes{255, 1, 0}}}) {
        p.colorMap = map;
        ReadJob job(OnePage(p));
        const auto rows = job.ReadAll();
        ASSERT_EQ(rows.size(), 2u);
        // A line is 6 pixels of 3 RGB bytes, 18 bytes. The palette indices are expanded, not
        // delivered.
        EXPECT_EQ(job->lineBytes, 18u);
        EXPECT_EQ(Bytes(rows[0].begin() + 3, rows[0].begin() + 6), want);
    }
}

TEST(ScanlineReader, AlphaIsDividedOutAndExtraSamplesDroppedOnRequest) {
    // A fourth sample is alpha whether tagged so or untagged, from a source
    // read once as from any other; describing the page first changes nothing.
    for (bool tagged : {true, false})
        for (uint32_t drop : {0u, 1u})
            for (SourceKind source : {SourceKind::Memory, SourceKind::StreamBuffer}) {
                SCOPED_TRACE(::testing::Message() << (tagged ? "tagged" : "untagged") << ", drop " << drop << ", "
                                                  << NameOf(source));
                // A 4x2 page with four samples. Untagged, the fourth sample must still be taken as
                // alpha.
                PageLayout p = Page(4, 2, 4, PHOTOMETRIC_RGB);
                if (tagged) p.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
                // Both jobs read the same page from the same kind of source. Only described calls
                // zanTIFFGetInfo before reading, and its rows must equal job's.
                ReadJob described(OnePage(p), source), job(OnePage(p), source);
                described->dropExtraSamples = job->dropExtraSamples = drop;
                ASSERT_EQ(described.GetInfo(), 1);
                // Dropping leaves 3 samples and no extra sample. Keeping leaves 4 samples with 1
                // extra. Either way the image type is RGB.
                EXPECT_EQ(std::tuple(described->samplesPerPixel, described->extraSamples, described->imageType),
                          std::tuple(drop ? 3u : 4u, drop ? 0u : 1u, uint32_t{ZAN_IMAGE_RGB}));
                const auto rows = job.ReadAll();
                // The alpha is found at the fourth sample whether it was tagged or not.
                EXPECT_EQ(job->alphaSampleIndex, 3u);
                EXPECT_EQ(described.ReadAll(), rows);
                ASSERT_EQ(rows.size(), 2u);
                // Row 1 is 4 pixels of 3 bytes when alpha is dropped, or of 4 bytes when it is
                // kept.
                ASSERT_EQ(rows[1].size(), drop ? 12u : 16u);
                // WantRow gives the stored samples. The loop below turns them into what the reader
                // should deliver.
                Bytes want = WantRow(p, 1);  // its first pixel, alpha divided out, alpha kept unless dropped
                const float a = static_cast<float>(want[3] / 255.0);
                // Each colour is divided by alpha as a fraction and rounded half up. For example,
                // colour 100 with alpha 200 gives 100 / 0.784 = 127.5, plus 0.5, truncated to 128.
                for (int c = 0; c < 3; ++c) want[c] = static_cast<uint8_t>(static_cast<int>(std::trunc(want[c] / a + 0.5f)));
                want.resize(drop ? 3 : 4);
                EXPECT_EQ(Bytes(rows[1].begin(), rows[1].begin() + static_cast<long>(want.size())), want);
            }
}

// A YCbCr page of `subsampling` in tiles or strips, blocks of a smooth pattern.
Bytes YCbCrPage(uint16_t subsampling, bool tiled, uint16_t compression = COMPRESSION_NONE) {
    // The page is written with libtiff into a temporary file, and the file's bytes are returned.
    TempFile file;
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    // The high nibble of subsampling is the horizontal factor and the low nibble the vertical one,
    // so 0x21 gives h 2 and v 1. Each block written is a 16x16 tile or an 8-row strip the image's
    // 37 pixels wide.
    const uint32_t h = subsampling >> 4, v = subsampling & 15, width = tiled ? 16 : 37, rows = tiled ? 16 : 8;
    // The 37x21 image leaves partial tiles and a partial last strip.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 37);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 21);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(tif, tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_ROWSPERSTRIP, tiled ? 16 : 8);
    if (tiled) TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // The data holds ceil(width / h) x ceil(rows / v) subsampled blocks of h*v luma samples plus 2
    // chroma samples. For example, 2x2 tiles give 8 x 8 x 6 = 384 bytes, and 2x1 strips give 19 x
    // 8 x 4 = 608.
    Bytes data((width + h - 1) / h * ((rows + v - 1) / v) * (h * v + 2));
    for (uint32_t b = 0; b < (tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif)); ++b) {
        // Values stay in 96..159, and each strip or tile is offset by b * 13, so no two blocks are
        // alike.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(96 + (i * 7 + b * 13) % 64);
        // The subsampled blocks are written as already encoded data, exactly as laid out in data.
        if (tiled) TIFFWriteEncodedTile(tif, b, data.data(), static_cast<tmsize_t>(data.size()));
        else TIFFWriteEncodedStrip(tif, b, data.data(), static_cast<tmsize_t>(data.size()));
    }
    TIFFClose(tif);
    return ReadFileBytes(file.path());
}

// Each page's lines are joined and compared with libtiff's RGBA decode of the same bytes at 8
// bits.
TEST(ScanlineReader, YCbCrPagesOtherThanJpegComeAsRgb) {
    // Subsampled blocks in tiles and strips, and the corpus's old-style JPEG
    // pages: every line as libtiff's RGBA decode shows it.
    std::vector<std::pair<std::string, Bytes>> pages = {{"tiles, 2x2", YCbCrPage(0x22, true)},
                                                        {"strips, 2x1, LZW", YCbCrPage(0x21, false, COMPRESSION_LZW)},
                                                        {"strips, 1x1", YCbCrPage(0x11, false)}};
    // The two corpus files are added only when a corpus directory is set.
    if (!CorpusDir().empty())
        for (const char* name : {"pillow/old-style-jpeg-compression.tif", "libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff"})
            pages.emplace_back(name, ReadFileBytes(CorpusDir() + "/" + name));
    for (const auto& [what, tiff] : pages) {
        SCOPED_TRACE(what);
        // An empty reference would mean libtiff could not decode the page, so the test stops there
        // rather than compare against nothing.
        const Bytes want = RgbaFrame(tiff, 8);
        ASSERT_FALSE(want.empty());
        ReadJob job(tiff);
        Bytes lines;
        for (const Bytes& row : job.ReadAll()) lines.insert(lines.end(), row.begin(), row.end());
        // A YCbCr page is delivered as RGB, 3 bytes a pixel, whatever its subsampling.
        EXPECT_EQ(job->lineBytes, job->imageWidth * 3);
        // The comparison is made with == so that a mismatch prints the job's errors rather than
        // the two frames.
        EXPECT_TRUE(lines == want) << ::testing::PrintToString(job.Errors());
    }
}

TEST(ScanlineReader, TheLineSizeIsKnownOnceThePageIsDescribedAndBindsEveryRead) {
    // zanTIFFGetInfo gives the line to be delivered (0: refused). One byte
    // less is refused, the size traced, the row kept: that size takes every
    // line. Past the last row a read is refused, after a short buffer too.
    PageLayout rgba = Page(10, 4, 4, PHOTOMETRIC_RGB);
    rgba.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    const struct Case { const char* what; Bytes tiff; uint32_t drop, outputBits, line; } cases[] = {
        {"RGB", OnePage(Page(10, 4, 3, PHOTOMETRIC_RGB)), 0, 8, 30},
        {"4-bit palette as RGB", OnePage(Palette(Page(10, 4, 1, PHOTOMETRIC_PALETTE, 4), 0, 7)), 0, 8, 30},
        {"RGBA", OnePage(rgba), 0, 8, 40},
        {"RGBA, alpha dropped", OnePage(rgba), 1, 8, 30},
        {"16-bit RGB as 8", OnePage(Page(10, 4, 3, PHOTOMETRIC_RGB, 16)), 0, 8, 30},
        {"16-bit RGB kept", OnePage(Page(10, 4, 3, PHOTOMETRIC_RGB, 16)), 0, 16, 60},
        {"2-bit grey widened", OnePage(Page(10, 4, 1, PHOTOMETRIC_MINISBLACK, 2)), 0, 8, 10},
        {"bilevel", OnePage(Page(10, 4, 1, PHOTOMETRIC_MINISBLACK, 1)), 0, 8, 2},
        {"tiled planes", OnePage(Tiled(Page(20, 18, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE))),
         0, 8, 60},
        {"JPEG YCbCr as RGB", MakeJpegTiff({}), 0, 8, 192},
        {"YCbCr blocks as RGB", YCbCrPage(0x22, false), 0, 8, 111},
        {"32-bit samples: refused", OnePage(Page(10, 4, 1, PHOTOMETRIC_MINISBLACK, 32)), 0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadJob job(c.tiff);
        job->dropExtraSamples = c.drop;
        job->outputBitsPerSample = c.outputBits;
        // zanTIFFGetInfo succeeds even for the 32-bit page. Its refusal shows only as a line size
        // of 0.
        ASSERT_EQ(job.GetInfo(), 1);
        const uint32_t line = c.line;
        EXPECT_EQ(job->lineBytes, line);
        // A refused page has no line size, so there is nothing to read.
        if (line == 0) continue;
        Bytes buffer(line);
        auto read = [&](uint32_t size) { return zanTIFFReadNextScanLine(job.ctx(), buffer.data(), size); };
        // A buffer one byte short gives nothing. The next lines check the message naming both
        // sizes, and the full reads after it show that the row was not consumed.
        EXPECT_EQ(read(line - 1), 0u);
        ASSERT_FALSE(job.host().messages.empty());
        EXPECT_EQ(job.host().messages.back().text, "A line of this page needs " + std::to_string(line) +
                                                       " bytes; the buffer holds " + std::to_string(line - 1) + ".");
        // Exactly imageHeight reads of the full size succeed, and the job stays in the reading
        // state after the last one.
        for (uint32_t y = 0; y < job->imageHeight; ++y) ASSERT_EQ(read(line), line) << y;
        EXPECT_EQ(job->state, static_cast<uint32_t>(ZAN_STATE_READING));
        EXPECT_EQ(read(line), 0u);
        // A short buffer past the last row is also refused.
        EXPECT_EQ(read(line - 1), 0u);
        // The third error is about space, not about rows. This shows the buffer size is checked
        // before the end of the page.
        EXPECT_EQ(job.Errors(), (std::vector<std::string>{"Not enough space in line buffer.", "No more lines to read.",
                                                          "Not enough space in line buffer."}));
    }
}

TEST(ScanlineReader, FileTruncatedWhileReadingGivesAReadError) {
    // Read through its stream, a truncated file gives a failed read, not a fault.
    ReadJob job(OnePage(Page(64, 64, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 1)), SourceKind::File);
    ASSERT_EQ(job.GetInfo(), 1);
    Bytes line(1024);
    ASSERT_GT(zanTIFFReadNextScanLine(job.ctx(), line.data(), 1024), 0u);
    // The file is cut to 256 bytes after one line was read, far below the page's 12288 bytes of
    // samples.
    ASSERT_EQ(truncate(job.path().c_str(), 256), 0);
    // The count starts at 1 for the line already read. The loop stops at the first failed read.
    uint32_t delivered = 1;
    while (delivered < 64 && zanTIFFReadNextScanLine(job.ctx(), line.data(), 1024) > 0) ++delivered;
    EXPECT_LT(delivered, 64u);
    // The failed read must be reported, not just return 0.
    EXPECT_TRUE(job.Reported());
}

TEST(ReadingStates, AJobThatWritesPagesRefusesEveryReadingCall) {
    // Writing or closed: nothing read, the message, state and page untouched.
    const char* const writing = "Can not read while writing.";
    // closedMessage is the message expected in the page-closed state. Only zanTIFFReadNextScanLine
    // gives its own message there. In the writing state every call gives the writing message.
    const struct Call { const char* name; int (*run)(ConversionContext*); const char* closedMessage; } calls[] = {
        {"zanTIFFGetInfo", zanTIFFGetInfo, writing},
        {"zanTIFFToFrameBuffer", [](ConversionContext* ctx) { uint32_t d = 0; return zanTIFFToFrameBuffer(ctx, &d); }, writing},
        {"zanTIFFReadNextScanLine", [](ConversionContext* c) { uint8_t l[64]; return int(zanTIFFReadNextScanLine(c, l, 64)); },
         "Wrong state in zanTIFFReadNextScanLine."},
        {"zanTIFFStreamDecodeInit", [](ConversionContext* ctx) { return zanTIFFStreamDecodeInit(ctx, nullptr); }, writing},
    };
    for (const Call& call : calls)
        for (const uint32_t state : {ZAN_STATE_WRITING, ZAN_STATE_PAGE_CLOSED}) {
            SCOPED_TRACE(::testing::Message() << call.name << ", state " << state);
            ReadJob job(OnePage(Page(13, 9, 3, PHOTOMETRIC_RGB)));
            job->state = state;
            EXPECT_EQ(call.run(job.ctx()), 0);
            EXPECT_EQ(job.Errors(), std::vector<std::string>{state == ZAN_STATE_WRITING ? writing : call.closedMessage});
            // A refused call opens no TIFF, allocates no frame and starts no decoder, and the job
            // keeps the state it was given.
            EXPECT_EQ(std::tuple(job->state, job->tiff, job->frameData, job->streamDecoder),
                      std::tuple(state, nullptr, nullptr, nullptr));
            // Back in the idle state, the same job describes the page, so the refusal left the job
            // usable.
            job->state = ZAN_STATE_IDLE;
            EXPECT_EQ(job.GetInfo(), 1);
        }
}

TEST(ScanlineReaderStates, PagesItCannotTakeAreRefusedWithTheirMessages) {
    // No line, the message; a page described by zanTIFFGetInfo stays so.
    const struct Case { Bytes tiff; int pageNumber; bool describedFirst; const char* message; } cases[] = {
        {OnePage(Page(13, 9, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, PLANARCONFIG_SEPARATE)), 0, false,
         "Line processing not supported for compressed planar tiff."},
        {TwoPagesSecondSevenWide(), 3, false, "Unable to access target page."},
        {OnePage(Page(16, 8, 1, PHOTOMETRIC_MINISBLACK, 32)), 0, true,
         "Only supports 2, 4(palette), 2, 4, 8, 16 or 1 bitspersample."},
        {OnePage(Palette(Page(16, 8, 1, PHOTOMETRIC_PALETTE, 16), 0)), 0, true,
         "Only supports 2 or 4 or 8 bit per sample palette tiff."},
        // Four samples would overrun the RGB work line.
        {OnePage(Palette(Page(16, 8, 4), 0)), 0, false, "Palette tiff with more than one sample per pixel not supported."},
        // A tiny file claiming 4 GiB of pixels; a line widened beyond 4 GiB.
        {HugePage(65535, 65535, 1, 8, 64), 0, false, "The page's data is too small for the image it describes."},
        {UncountedPage(65535, 65535), 0, false, "The page's data is too small for the image it describes."},
        {HugePage(0x80000001u, 1, 2, 4, 2100000), 0, false, "A line of the page is larger than 4 GiB."},
        {YCbCrPage(0x14, false), 0, true, "Unable to convert the page's YCbCr samples to RGB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ReadJob job(c.tiff);
        // Page number 3 names no page in the two-page file. Every other case uses 0.
        job->pageNumber = c.pageNumber;
        if (c.describedFirst) {
            ASSERT_EQ(job.GetInfo(), 1);
        }
        EXPECT_TRUE(job.ReadAll().empty());
        EXPECT_EQ(job.Errors(), std::vector<std::string>{c.message});
        // A TIFF stays open only when the page was described before the read.
        EXPECT_EQ(job->tiff != nullptr, c.describedFirst);
        EXPECT_EQ(job->state, static_cast<uint32_t>(c.describedFirst ? ZAN_STATE_DESCRIBED : ZAN_STATE_IDLE));
    }
}

TEST(ScanlineReaderStates, FailedDescriptionEndsTheJob) {
    // A missing page asked for while reading closes the job; a read starts afresh.
    ReadJob job(TwoPagesSecondSevenWide());
    Bytes line(64);
    // A first line of the default page is read, so the job is already reading when the missing
    // page is asked for.
    ASSERT_GT(zanTIFFReadNextScanLine(job.ctx(), line.data(), 64), 0u);
    job->pageNumber = 3;
    EXPECT_EQ(job.GetInfo(), 0);
    // A failed description leaves the job idle, with the TIFF and strip buffer released.
    EXPECT_EQ(std::tuple(job->state, job->tiff, job->stripBuffer), std::tuple(uint32_t{ZAN_STATE_IDLE}, nullptr, nullptr));
    // The next read starts afresh on page 3, which is still missing, so it fails with the same
    // message.
    EXPECT_EQ(zanTIFFReadNextScanLine(job.ctx(), line.data(), 64), 0u);
    EXPECT_EQ(job.Errors(), std::vector<std::string>(2, "Unable to access target page."));
    job->pageNumber = 2;
    // After page 2 is chosen, a read starts afresh: 8 rows of 7 bytes, the second page.
    const auto rows = job.ReadAll();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].size(), 7u);
}

TEST(ScanlineReaderStates, EveryAllocationOfDescriptionAndSetUpCanFail) {
    // Set-ups that allocate differently, described first or not: a failed
    // description closes the page, a failed read reports.
    const PageLayout texts{.rowsPerStrip = 4, .description = "d", .documentName = "n", .iccProfile = Bytes(16, 1)};
    // A palette page, a four-sample page, a 16-bit page, a JPEG page and the page with texts each
    // set up differently. Each is read described first and not.
    for (const Bytes& tiff : {OnePage(Palette(Page(16, 8), 0, 7)), OnePage(Page(13, 9, 4, PHOTOMETRIC_RGB)),
                              OnePage(Page(13, 9, 3, PHOTOMETRIC_RGB, 16)), MakeJpegTiff({.width = 16, .height = 32}),
                              OnePage(texts)})
        for (bool describeFirst : {true, false})
            FailEachAllocation([&](int n) {
                // A file source is used, so that opening and reading the file allocate as well.
                ReadJob job(tiff, SourceKind::File);
                job->dropExtraSamples = 1;
                FailAllocation(n);
                // When the page is described first, reading happens only if the description
                // succeeded. Otherwise the read describes the page itself.
                const bool described = !describeFirst || job.GetInfo() == 1;
                const size_t rows = described ? job.ReadAll().size() : 0;
                // Whichever allocation fails, the job either delivers rows or records an error.
                EXPECT_TRUE(rows > 0 || !job.Errors().empty());
                // A failed description must leave no TIFF open.
                EXPECT_TRUE(described || job->tiff == nullptr);
                // The callback reports whether rows came, which FailEachAllocation receives for
                // each allocation number n.
                return rows > 0;
            });
}

}  // namespace

// zanTIFFToFrameBuffer: the frame as libtiff decodes the page, the RGBA way
// and the native way, and what every call leaves behind.

#include "read_support.h"

namespace {

using namespace zantest;

// Runs the call; after it the codec object is closed, the source released, the job idle.
int Decode(ReadJob& job, uint32_t* direct = nullptr) {
    // A caller that does not care about the direct flag still gets a place for the call to write
    // it, so the call never sees a null out-parameter.
    uint32_t none = 0;
    const int result = zanTIFFToFrameBuffer(job.ctx(), direct ? direct : &none);
    // This is checked after every call, whether it succeeds or fails, so each test that goes
    // through Decode also proves that the codec object, file handle and stream buffer were
    // released and the job was returned to idle.
    EXPECT_EQ(std::tuple(job->tiff, job->fileHandle, job->streamBuffer, job->state),
              std::tuple(nullptr, nullptr, nullptr, uint32_t{ZAN_STATE_IDLE}));
    return result;
}

Bytes Frame(ReadJob& job) {
    // A call that left no frame compares as an empty Bytes here instead of being dereferenced.
    const auto* data = static_cast<const uint8_t*>(job->frameData);
    return data ? Bytes(data, data + job->frameBufferSize) : Bytes();
}

// Each case is decoded once from each of the three source kinds. The direct flag must stay 0, the
// output description must match the case's columns, and the frame must equal libtiff's RGBA decode
// packed in the case's expected format.
TEST(FrameDecode, RgbaFramesAreLibtiffsDecodePacked) {
    // The frame and its description, from every source kind.
    const auto shown = [](uint16_t orientation) {
        PageLayout p = Page(9, 6, 3, PHOTOMETRIC_RGB);
        // Only the orientation differs between these two cases, so any difference between their
        // frames comes from how the reader reorders rows or columns.
        p.orientation = orientation;
        return p;
    };
    const PageLayout palette = Palette(Page(12, 7), 97 * 257);  // wide entries, wrapping
    // The columns are the expected outputFormat, colorSpace, outputSamplesPerPixel and
    // frameWhiteIsZero. Palette, CMYK and 16-bit pages all expect three 8-bit samples. The grey
    // and bilevel pages expect one sample, and only the min-is-white pages expect whiteIsZero 1.
    const struct Case { const char* what; PageLayout page; uint32_t format, colorSpace, samples, whiteIsZero; } cases[] = {
        {"RGB, LZW", Page(37, 21, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), 8, 8, 3, 0},
        {"RGB tiles", Tiled(Page(40, 37, 3, PHOTOMETRIC_RGB)), 8, 8, 3, 0},
        {"RGB shown top row first", shown(ORIENTATION_BOTLEFT), 8, 8, 3, 0},
        {"RGB shown left column first", shown(ORIENTATION_TOPRIGHT), 8, 8, 3, 0},
        {"RGB planes", Page(11, 7, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE), 8, 8, 3, 0},
        {"palette", palette, 8, 8, 3, 0},
        {"CMYK", Page(10, 6, 4, PHOTOMETRIC_SEPARATED), 8, 8, 3, 0},
        {"16-bit RGB cut to 8", Page(10, 6, 3, PHOTOMETRIC_RGB, 16), 8, 8, 3, 0},
        {"grey", Page(13, 9), 14, 2, 1, 0},
        {"min-is-white grey keeps its sense", Page(13, 9, 1, PHOTOMETRIC_MINISWHITE), 13, 2, 1, 1},
        {"4-bit grey", Page(13, 9, 1, PHOTOMETRIC_MINISBLACK, 4), 14, 2, 1, 0},
        {"bilevel", Page(21, 9, 1, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_PACKBITS), 12, 1, 1, 0},
        {"min-is-white bilevel", Page(21, 9, 1, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4, 1, 9), 11, 1, 1, 1},
    };
    for (const Case& c : cases)
        for (SourceKind source : {SourceKind::Memory, SourceKind::File, SourceKind::StreamBuffer}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", source " << NameOf(source));
            // The TIFF is rebuilt for every source kind, so each job starts from its own bytes.
            const Bytes tiff = OnePage(c.page);
            ReadJob job(tiff, source);
            uint32_t direct = 0;
            ASSERT_EQ(Decode(job, &direct), 1) << ::testing::PrintToString(job.Errors());
            // outputPlanarConfig is 1 and frameWidth is the page width in every case of this
            // table.
            EXPECT_EQ(std::tuple(direct, job->outputFormat, job->colorSpace, job->outputSamplesPerPixel,
                                 job->frameWhiteIsZero, job->outputPlanarConfig, job->frameWidth),
                      std::tuple(0u, c.format, c.colorSpace, c.samples, c.whiteIsZero, 1u, c.page.width));
            EXPECT_EQ(Frame(job), RgbaFrame(tiff, c.format));
        }
}

// The frame of a fixture page's first `samples` samples at `bits` bits, by
// pixel or by plane; at 4 bits, three 1-bit planes as one index a pixel.
Bytes WantFrame(PageLayout p, uint32_t samples, uint32_t bits, bool planes) {
    Bytes frame;
    // At 4 bits, each row takes (width + 1) / 2 bytes and the even pixel goes in the high nibble.
    // For example, width 13 gives 7 bytes a row, and pixel x = 3 goes into the low nibble of byte
    // 1. Samples 1, 0 and 1 form index 5.
    if (bits == 4) {
        frame.resize((p.width + 1) / 2 * p.height);
        for (uint32_t i = 0; i < p.width * p.height; ++i) {
            const uint32_t x = i % p.width, y = i / p.width;
            const uint32_t index = PixelValue(0, x, y, 0, 1) << 2 | PixelValue(0, x, y, 1, 1) << 1 | PixelValue(0, x, y, 2, 1);
            frame[y * ((p.width + 1) / 2) + x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4));
        }
        return frame;
    }
    // p is a copy, so changing its samples and planar setting only changes which rows WantRow
    // builds. With planes, all rows of plane 0 come first, then plane 1, and so on. For example,
    // width 11, 3 samples at 8 bits gives 33-byte rows and 11-byte slices.
    p.samplesPerPixel = static_cast<uint16_t>(samples);
    p.planar = planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
    for (uint32_t plane = 0; plane < (planes ? samples : 1); ++plane)
        for (uint32_t y = 0; y < p.height; ++y) {
            const Bytes row = WantRow(p, y, bits);
            const size_t n = row.size() / (planes ? samples : 1);
            frame.insert(frame.end(), row.begin() + plane * n, row.begin() + (plane + 1) * n);
        }
    return frame;
}

TEST(FrameDecode, FramesThatKeepTheSamples) {
    // 16-bit RGBA frames, the page's own samples natively, and 1-bit planes
    // as the 4-bit palette image asked for.
    const auto withAlpha = [](PageLayout p, uint16_t alpha) {
        p.extraSamples = {alpha};
        return p;
    };
    const PageLayout rgba = withAlpha(Page(9, 7, 4, PHOTOMETRIC_RGB), EXTRASAMPLE_ASSOCALPHA);
    const PageLayout palette = Palette(Page(12, 7), 85);
    const PageLayout rgb16 = Page(6, 5, 3, PHOTOMETRIC_RGB, 16);
    // native sets keepFileLayout and drop sets dropExtraSamples. format, samples, bits and planar
    // are the output description the call must report.
    const struct Case {
        const char* what;
        PageLayout page;
        uint32_t native, outputBits, drop, format, samples, bits, planar;
    } cases[] = {
        {"16-bit RGB", Page(10, 6, 3, PHOTOMETRIC_RGB, 16, COMPRESSION_LZW), 0, 16, 0, 8, 3, 16, 1},
        {"16-bit RGBA loses its alpha", withAlpha(Page(10, 6, 4, PHOTOMETRIC_RGB, 16), EXTRASAMPLE_UNASSALPHA), 0, 16, 0,
         8, 3, 16, 1},
        {"16-bit RGB planes in tiles",
         Tiled(Page(20, 18, 3, PHOTOMETRIC_RGB, 16, COMPRESSION_LZW, PLANARCONFIG_SEPARATE)), 0, 16, 0, 8, 3, 16, 1},
        {"16-bit grey", Page(7, 5, 1, PHOTOMETRIC_MINISBLACK, 16), 0, 16, 0, 14, 1, 16, 1},
        {"16-bit min-is-white grey, as stored", Page(7, 5, 1, PHOTOMETRIC_MINISWHITE, 16), 0, 16, 0, 13, 1, 16, 1},
        {"1-bit RGB planes to a 4-bit palette",
         Page(13, 6, 3, PHOTOMETRIC_RGB, 1, COMPRESSION_NONE, PLANARCONFIG_SEPARATE), 0, 0, 0, 19, 1, 4, 1},
        {"native RGB", Page(9, 7, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), 1, 8, 0, 8, 3, 8, 1},
        {"native RGB planes", Page(11, 7, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE), 1, 8, 0,
         8, 3, 8, 2},
        {"native, alpha dropped", rgba, 1, 8, 1, 8, 3, 8, 1},
        {"native, alpha kept", rgba, 1, 8, 0, 8, 4, 8, 1},
        {"native palette indices", palette, 1, 8, 0, 19, 1, 8, 1},
        {"native 16 bits kept", rgb16, 1, 16, 0, 17, 3, 16, 1},
        {"native 16 bits as 8", rgb16, 1, 8, 0, 8, 3, 8, 1},
        {"native 1-bit grey", Page(19, 5, 1, PHOTOMETRIC_MINISWHITE, 1), 1, 8, 0, 11, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadJob job(OnePage(c.page));
        job->keepFileLayout = c.native;
        job->outputBitsPerSample = c.outputBits;
        job->dropExtraSamples = c.drop;
        // Every case makes the same request, but only the cases whose expected format equals
        // requestedFormat produce the 4-bit or palette frame the request asks for.
        job->requestedFormat = 19;
        job->requestedBitsPerSample = 4;
        job->requestedPaletteBits = 8;
        uint32_t direct = 0;
        ASSERT_EQ(Decode(job, &direct), 1) << ::testing::PrintToString(job.Errors());
        EXPECT_EQ(std::tuple(direct, job->outputFormat, job->outputSamplesPerPixel, job->outputBitsPerSample,
                             job->outputPlanarConfig),
                  std::tuple(0u, c.format, c.samples, c.bits, c.planar));
        EXPECT_EQ(Frame(job), WantFrame(c.page, c.samples, c.bits, c.planar == 2));
        if (c.format == 19) {
            // A native palette frame keeps 16-bit entries, while the RGBA path gives the 8 palette
            // bits requested above.
            EXPECT_EQ(job->outputPaletteBits, c.native ? 16u : 8u);
        }
        if (c.page.photometric == PHOTOMETRIC_PALETTE) {
            ASSERT_NE(job->paletteRed, nullptr);
            // Index 512 + 5 is blue entry 5 when the map holds 256 entries per colour, with red
            // first, then green, then blue.
            EXPECT_EQ(job->paletteBlue[5], c.page.colorMap[512 + 5]);
        }
    }
}

TEST(FrameDecode, RowsOfDataThatCannotBeDecodedAreBlank) {
    // A garbage LZW strip: the codec says so; natively its rows are zeros,
    // the RGBA way gives what libtiff's RGBA reader gives.
    const PageLayout layout = Page(24, 16, 1, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 4);
    const Bytes tiff = WithGarbageStrip(OnePage(layout), 2);
    const Bytes want = WantFrame(layout, 1, 8, false);
    for (uint32_t native : {0u, 1u}) {
        SCOPED_TRACE(native ? "native" : "RGBA");
        ReadJob job(tiff);
        job->keepFileLayout = native;
        // In both modes the call still succeeds even though the codec reports the bad strip.
        ASSERT_EQ(Decode(job), 1) << ::testing::PrintToString(job.Errors());
        EXPECT_FALSE(job.host().codecErrors.empty());
        const Bytes frame = Frame(job);
        ASSERT_EQ(frame.size(), want.size());
        if (!native) {
            // The RGBA path is judged only against libtiff's own RGBA decode, whatever that makes
            // of the damaged rows.
            EXPECT_EQ(frame, RgbaFrame(tiff, 14));
            continue;
        }
        // Rows 8 to 11 at 24 bytes a row are bytes 192 to 287. Everything before and after them
        // must match the undamaged expected frame.
        const size_t damagedFrom = 8 * 24, damagedTo = 12 * 24;
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + damagedFrom, want.begin()));
        EXPECT_TRUE(std::all_of(frame.begin() + damagedFrom, frame.begin() + damagedTo, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(frame.begin() + damagedTo, frame.end(), want.begin() + damagedTo));
    }
}

TEST(FrameDecode, RefusalsTheirMessagesAndWhatIsLeft) {
    // No frame, the message, the job idle (2^32 bytes of RGBA exceed 32 bits).
    const Bytes grey = OnePage(Page(4, 4));
    // Each case has to fail with return 0, exactly one error message equal to its own, and no
    // frame left behind. The 4 GiB case is 65536 by 16384 pixels at 4 bytes each.
    const struct Case { const char* what; Bytes tiff; int pageNumber; uint32_t outputBits; const char* message; } cases[] = {
        {"no such page", grey, 3, 0, "Unable to access the page."},
        {"8 bits to 16", grey, 0, 16, "Compressing from 1, 4, 8 to 16 bits image is not supported."},
        {"4 GiB of RGBA", HugePage(65536, 16384, 1, 8, 1100000), 0, 0, "Buffer size too big"},
        {"byte counts made up from the image size", UncountedPage(0x80000008u, 8), 0, 0,
         "The page's data is too small for the image it describes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadJob job(c.tiff);
        job->pageNumber = c.pageNumber;
        job->outputBitsPerSample = c.outputBits;
        EXPECT_EQ(Decode(job), 0);
        EXPECT_EQ(job.Errors(), std::vector<std::string>{c.message});
        EXPECT_EQ(job->frameData, nullptr);
    }
}

TEST(FrameDecode, EveryAllocationCanFailCleanly) {
    // A failed call reports and leaves no frame.
    for (const Bytes& tiff : {OnePage(Page(9, 7, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW)), OnePage(Palette(Page(12, 7), 0, 9))})
        for (uint32_t native : {0u, 1u})
            FailEachAllocation([&](int n) {
                // A fresh job for each attempt keeps one failed attempt's state from carrying into
                // the next.
                ReadJob job(tiff, SourceKind::File);
                job->keepFileLayout = native;
                FailAllocation(n);
                const int result = Decode(job);
                // A failed call must report a message and must not leave a frame behind. The
                // returned flag tells the caller whether this attempt succeeded.
                EXPECT_TRUE(result || job.Reported());
                EXPECT_TRUE(result || !job->frameData);
                return result == 1;
            });
}

TEST(FrameDecode, CorpusFramesAgreeWithLibtiffAndHostileFilesEndCleanly) {
    // Every file decodes or reports; frames equal libtiff's RGBA decode.
    const auto files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found";
    int compared = 0;
    for (const CorpusFile& file : files) {
        SCOPED_TRACE(file.relpath);
        const Bytes tiff = ReadFileBytes(file.path);
        ReadJob job(tiff);
        job->pageNumber = 1;
        // Corpus files, including those marked bad, must either decode or report a message.
        if (!Decode(job)) {
            EXPECT_TRUE(job.Reported());
            continue;
        }
        // Frames from files marked bad are never compared. A file for which RgbaFrame gives
        // nothing is not counted either.
        const Bytes want = file.status == "bad" ? Bytes() : RgbaFrame(tiff, job->outputFormat);
        if (want.empty()) continue;
        EXPECT_TRUE(Frame(job) == want);
        ++compared;
    }
    // The count check stops a corpus that mostly fails to decode from passing quietly.
    EXPECT_GT(compared, 200);
}

}  // namespace

// zanTIFFGetInfo: which page is described, and how, in the host's codes.

#include "read_support.h"

namespace {

using namespace zantest;

// Pages are counted from 1 and each job opens a fresh source, so every page number starts from an
// undescribed file.
TEST(PageSelection, PageNumberChoosesThePageDescribedAndPagesAreCountedFromIt) {
    // Below 1 the last page; beyond the file a refusal that closes the source.
    // A second call counts from the page described; a stream is not counted.
    const Bytes tiff = MakeTiff({.pages = {Page(10, 8), Page(20, 8), Page(30, 8)}});
    // Each pair is a page number and the width expected for it; a width of 0 marks a number that
    // must be refused. Page 0 gives 30, the last page's width, and page 4 is beyond the three
    // pages.
    const std::vector<std::pair<int, uint32_t>> widths = {{0, 30}, {2, 20}, {1, 10}, {3, 30}, {4, 0}};
    for (const auto& [page, width] : widths) {
        SCOPED_TRACE(page);
        ReadJob job(tiff, SourceKind::File);
        job->pageNumber = page;
        EXPECT_EQ(job.GetInfo(), width ? 1 : 0);
        if (!width) {
            EXPECT_EQ(job.Errors(), std::vector<std::string>{"Unable to access target page."});
            // A refusal leaves no libtiff handle and no open file behind.
            EXPECT_EQ(std::tuple(job->tiff, job->fileHandle), std::tuple(nullptr, nullptr));
            EXPECT_NE(job->state, static_cast<uint32_t>(ZAN_STATE_DESCRIBED));
            continue;
        }
        // A file source counts all 3 pages when page 1 is asked for, and also when page 0 means
        // the last page.
        EXPECT_EQ(std::tuple(job->imageWidth, job->pageCount, job->state),
                  std::tuple(width, 3u, uint32_t{ZAN_STATE_DESCRIBED}));
    }
    ReadJob again(tiff);
    again->pageNumber = 2;
    // The second call on the same job describes again from page 2, so only pages 2 and 3 are
    // counted.
    ASSERT_EQ(again.GetInfo(), 1);
    ASSERT_EQ(again.GetInfo(), 1);
    EXPECT_EQ(again->pageCount, 2u);
    ReadJob stream(tiff, SourceKind::StreamBuffer);
    // The preset count must survive, because a stream source is not counted; the width of 10 shows
    // that the first page was described.
    stream->pageCount = 77;
    ASSERT_EQ(stream.GetInfo(), 1);
    EXPECT_EQ(std::tuple(stream->pageCount, stream->imageWidth), std::tuple(77u, 10u));
}

TEST(PageDescription, PhotometricAndResolutionInTheHostsCodes) {
    // imageType and colorSpace codes (an unknown photometric keeps the host's
    // imageType); resolutions in pixels per inch, the unit's code, the value stored.
    const struct Case {
        uint16_t photometric, samples, bits;
        uint32_t imageType, colorSpace;
        uint16_t unit;
        float x;
        uint32_t hostUnit;
    } cases[] = {
        {PHOTOMETRIC_MINISWHITE, 1, 1, 11, 1, RESUNIT_INCH, 100, 1},
        {PHOTOMETRIC_MINISBLACK, 1, 1, 12, 1, RESUNIT_CENTIMETER, 254, 2},
        {PHOTOMETRIC_MINISWHITE, 1, 8, 13, 2, RESUNIT_NONE, 0, 0},
        {PHOTOMETRIC_MINISBLACK, 1, 8, 14, 2, RESUNIT_INCH, 100, 1},
        {PHOTOMETRIC_RGB, 3, 8, 17, 8, RESUNIT_INCH, 100, 1},
        {PHOTOMETRIC_SEPARATED, 4, 8, 28, 5, RESUNIT_INCH, 100, 1},
        {PHOTOMETRIC_SEPARATED, 2, 8, 21, 6, RESUNIT_INCH, 100, 1},
        {PHOTOMETRIC_CIELAB, 3, 8, 24, 8, RESUNIT_INCH, 100, 1},
        {7, 1, 8, 99, 8, RESUNIT_INCH, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photometric);
        ReadJob job(OnePage({.width = 4, .height = 2, .samplesPerPixel = c.samples, .bitsPerSample = c.bits,
                             .photometric = c.photometric, .xResolution = 100, .yResolution = 50,
                             .resolutionUnit = c.unit}));
        // A value that no photometric maps to, so the unknown photometric 7 can be seen to keep
        // it.
        job->imageType = 99;
        ASSERT_EQ(job.GetInfo(), 1);
        EXPECT_EQ(std::tuple(job->imageType, job->colorSpace, job->inkFill, job->resolutionUnit),
                  std::tuple(c.imageType, c.colorSpace, c.photometric == PHOTOMETRIC_SEPARATED ? 0xFCFCFCFCu : 0u, c.hostUnit));
        // The stored 100 becomes pixels per inch: 100 per inch stays 100, 100 per centimetre
        // becomes 254, and no unit gives 0.
        EXPECT_FLOAT_EQ(job->xResolution, c.x);
        EXPECT_FLOAT_EQ(job->yResolution, c.x / 2);
        // The stored resolution is kept as it is, whatever the unit.
        EXPECT_EQ(job->fileXResolution, 100.0f);
    }
    // A page without PhotometricInterpretation is refused.
    BuiltPage none = GreyPage(4, 2, 2);
    // Index 4 of the grey page's entries is tag 262, so removing it leaves the page without
    // PhotometricInterpretation.
    none.entries.erase(none.entries.begin() + 4);  // 262
    ReadJob refused(BuildTiff({none}));
    EXPECT_EQ(refused.GetInfo(), 0);
    EXPECT_EQ(refused.Errors(), std::vector<std::string>{"Error getting tiff field."});
}

TEST(PageDescription, CompressionTilesTextsAndProfileAndTheirReplacement) {
    // Copies from the job's allocator, replaced by the next page's description.
    const PageLayout first{.width = 40, .height = 40, .compression = COMPRESSION_LZW, .tileWidth = 16, .tileHeight = 32,
                           .description = "a description", .documentName = "doc", .fillOrder = FILLORDER_LSB2MSB,
                           .iccProfile = Bytes(300, 0x42)};
    ReadJob job(MakeTiff({.pages = {first, Page(40, 40)}}));
    job->pageNumber = 1;
    ASSERT_EQ(job.GetInfo(), 1);
    EXPECT_EQ(std::tuple(job->compression, job->tileWidth, job->tileHeight, job->fillOrder),
              std::tuple(uint32_t{ZAN_COMPRESSION_LZW}, 16u, 32u, 2u));
    EXPECT_STREQ(job->imageDescription, "a description");
    EXPECT_STREQ(job->documentName, "doc");
    ASSERT_EQ(job->iccProfileSize, 300u);
    EXPECT_EQ(static_cast<const uint8_t*>(job->iccProfile)[299], 0x42);
    // The profile is a copy made through the job's allocator, not a pointer into libtiff.
    EXPECT_TRUE(TestAllocator::Owns(job->iccProfile));
    job->pageNumber = 2;
    // The state is put back to idle so that GetInfo describes a page again on the same job.
    job->state = ZAN_STATE_IDLE;
    ASSERT_EQ(job.GetInfo(), 1);
    // The second page has no description and no profile, so the first page's copies must be
    // cleared, not left standing.
    EXPECT_EQ(std::tuple(job->imageDescription, job->iccProfileSize), std::tuple(nullptr, 0u));
}

}  // namespace

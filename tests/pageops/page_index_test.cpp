// Jobs that go straight to a page of a file by the directory offsets the
// module remembers for it: a file rewritten between calls, at once or later,
// to the same size with the same first directory and only its links
// changed, is never served the offsets of before.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <tiffio.h>

#include "frame/page_index.h"
#include "pageops_support.h"
#include "testkit/tiff_builder.h"

namespace {

using namespace zantest;

// Pages 10, 11, 12, ... pixels wide, in chain order.
Bytes PagesOfWidths(int pages) {
    std::vector<BuiltPage> built;
    for (int p = 0; p < pages; ++p) built.push_back(GreyPage(10 + p, 4, 4, static_cast<uint8_t>(p)));
    return BuildTiff(built);
}

// The same bytes with the chain's second and third directories swapped: the
// same size and first directory, only two links changed.
Bytes SecondAndThirdSwapped(Bytes tiff) {
    const std::vector<uint32_t> ifds = DirectoryOffsets(tiff);
    auto link = [&](uint32_t ifd) { return ifd + 2 + 12u * Get16(tiff, ifd); };
    Put32(tiff, link(ifds[0]), ifds[2]);
    Put32(tiff, link(ifds[2]), ifds[1]);
    Put32(tiff, link(ifds[1]), ifds.size() > 3 ? ifds[3] : 0);
    return tiff;
}

// The width of page `page` (from 1) of `path` as the module's extraction
// and its reader see it (0 when either fails).
std::pair<uint32_t, uint32_t> WidthsOfPage(const std::string& path, int page) {
    TempFile out;
    FILE* source = std::fopen(path.c_str(), "rb");
    FILE* dest = std::fopen(out.c_str(), "w+b");
    uint32_t extracted = 0, described = 0;
    {
        TestHost host;
        host->sourceKind = ZAN_SOURCE_FILE;
        host->sourceFp = source;
        host->destKind = ZAN_DEST_FILE;
        host->destFp = dest;
        if (zanExtractTIFFPage(host.ctx(), page)) {
            std::fflush(dest);
            const auto pages = DecodeWithLibtiff(ReadFileBytes(out.path()));
            if (pages.size() == 1) extracted = pages[0].width;
        }
    }
    {
        TestHost reader;
        reader->sourceKind = ZAN_SOURCE_FILE;
        reader->sourceFp = source;
        reader->pageNumber = page;
        if (zanTIFFGetInfo(reader.ctx())) described = reader->imageWidth;
    }
    std::fclose(source);
    std::fclose(dest);
    return {extracted, described};
}

TEST(PageIndex, AFileRewrittenBetweenCallsIsNeverServedStaleOffsets) {
    const Bytes before = PagesOfWidths(5), after = SecondAndThirdSwapped(before);
    ASSERT_EQ(before.size(), after.size());
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(60)}) {
        SCOPED_TRACE(wait.count());
        zan::ForgetPageIndex();
        TempFile file;
        WriteFileBytes(file.path(), before);
        std::this_thread::sleep_for(wait);  // long enough for the index to trust what it walks
        for (int page = 1; page <= 5; ++page)
            EXPECT_EQ(WidthsOfPage(file.path(), page), std::make_pair(9u + page, 9u + page)) << page;
        std::this_thread::sleep_for(wait);
        WriteFileBytes(file.path(), after);
        const uint32_t swapped[] = {10, 12, 11, 13, 14};
        for (int page = 1; page <= 5; ++page)
            EXPECT_EQ(WidthsOfPage(file.path(), page), std::make_pair(swapped[page - 1], swapped[page - 1])) << page;
    }
}

TEST(PageIndex, PagesAppendedOneCallEachAreAllThereAfterARewrite) {
    // Appending page after page goes from the end the index remembers; a
    // destination rewritten meanwhile (by another program) is walked again.
    zan::ForgetPageIndex();
    TempFile dest, one;
    WriteFileBytes(dest.path(), PagesOfWidths(1));
    WriteFileBytes(one.path(), BuildTiff({GreyPage(30, 4, 4)}));
    auto append = [&] {
        FILE* source = std::fopen(one.c_str(), "rb");
        FILE* out = std::fopen(dest.c_str(), "r+b");
        TestHost host;
        host->sourceKind = ZAN_SOURCE_FILE;
        host->sourceFp = source;
        host->destKind = ZAN_DEST_FILE;
        host->destFp = out;
        const int appended = zanConcatenateTIFF(host.ctx());
        host.EndJob();
        std::fclose(source);
        std::fclose(out);
        return appended;
    };
    for (int i = 0; i < 20; ++i) ASSERT_EQ(append(), 1) << i;
    EXPECT_EQ(DecodeWithLibtiff(ReadFileBytes(dest.path())).size(), 21u);
    WriteFileBytes(dest.path(), PagesOfWidths(3));
    ASSERT_EQ(append(), 1);
    const auto pages = DecodeWithLibtiff(ReadFileBytes(dest.path()));
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[2].width, 12u);
    EXPECT_EQ(pages[3].width, 30u);
}

}  // namespace

// Page extraction as a host sees it: the file written and the messages.

#include <gtest/gtest.h>

#include <algorithm>

#include "pageops_support.h"
#include "testkit/tiff_builder.h"

namespace {

using namespace zantest;

// Three pages 10, 7 and 12 pixels wide, so a wrong page shows up as a wrong width.
std::vector<BuiltPage> ThreeGreyPages() {
    return {GreyPage(10, 6, 2, 0), GreyPage(7, 5, 5, 50), GreyPage(12, 4, 1, 100)};
}

// Each refusal fails the call with its own message and writes nothing.
TEST(ExtractPage, RefusalsHaveTheirOwnMessages) {
    const Bytes source = BuildTiff(ThreeGreyPages());
    // Byte 0 starts the byte-order mark and byte 2 lies in the 42 that follows it, so each copy
    // breaks one of the two header checks.
    Bytes notTiff = source, badId = source;
    notTiff[0] = 'X';
    badId[2] = 43;
    const struct {
        Bytes source;
        int32_t page;
        // Changes the host before the call; nullptr leaves the job as built.
        void (*setUp)(FileJob&);
        const char* message;
    } cases[] = {
        {source, 4, nullptr, "Specified page beyond that of the source tiff file."},
        {BuildTiff({}), 1, nullptr, "Specified page beyond that of the source tiff file."},
        {source, 0, nullptr, "Page starts at 1."},
        {notTiff, 1, nullptr, "Source not a tiff file.\n"},
        {badId, 1, nullptr, "Error in second 2 bytes (TIFF id).\n"},
        // The file kinds are checked before the page number.
        {source, 0, [](FileJob& job) { job.host()->destKind = ZAN_DEST_MEMORY; },
         "Source and destinationf must be files."},
        {source, 1, [](FileJob& job) { job.host()->destFp = job.host()->sourceFp; },
         "Source and destination must be different files."},
        {source, 1, [](FileJob& job) { ASSERT_NE(std::freopen(nullptr, "a+b", job.host()->destFp), nullptr); },
         "The destination file is opened for appending: its pages cannot be written in place."},
    };
    // Each job starts with an empty destination, so an empty Dest() afterwards means the refusal
    // wrote no byte.
    for (const auto& c : cases) {
        FileJob job(c.source, {});
        if (c.setUp) c.setUp(job);
        EXPECT_EQ(job.Extract(c.page), 0) << c.message;
        EXPECT_EQ(job.Errors(), Texts{c.message});
        EXPECT_TRUE(job.Dest().empty()) << c.message;
    }
}

// The page becomes a file of its own in the source's byte order from the
// destination's start: directory behind the header, marked standalone
// (SubfileType 0, PageNumber 0 of 1), values after it, DOUBLE and IFD
// fields unchanged.
TEST(ExtractPage, PageIsStandaloneInTheSourcesByteOrder) {
    BuiltPage page = GreyPage(8, 2, 1);
    // The source marks the page with SubfileType 2; the copy must write 0.
    page.entries.push_back(LongEntry(254, {2}));
    page.entries.push_back(AsciiEntry(270, "abcd"));  // 5 bytes: one skipped byte follows
    page.entries.push_back(AsciiEntry(271, "xyzw"));
    // PageNumber 2 of 3 in the source is expected back as 0 of 1.
    page.entries.push_back(ShortEntry(297, {2, 3}));
    page.entries.push_back(AsciiEntry(305, "scanner"));
    page.entries.push_back(DoubleEntry(33550, 2.5));
    page.entries.push_back(TypedEntry(40000, 13, 1, Bytes{0x10, 0, 0, 0}));  // IFD
    // The page sits in the middle of a big-endian chain, so its directory and values must all
    // move.
    const Bytes source = BuildTiff({GreyPage(4, 4, 4), page, GreyPage(12, 4, 1, 100)}, {.bigEndian = true});
    // 100 bytes of 0xEE with the position at 60: the header found at byte 0 shows that writing
    // starts from the destination's start, not from the current position.
    FileJob job(source, Bytes(100, 0xEE));
    std::fseek(job.host()->destFp, 60, SEEK_SET);
    ASSERT_EQ(job.Extract(2), 1) << ::testing::PrintToString(job.Errors());
    const Bytes out = job.Dest();
    // Big-endian header, with the one directory right behind it at offset 8.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes({'M', 'M', 0, 42, 0, 0, 0, 8}));
    const auto pages = DecodeWithLibtiff(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].pixels, DecodeWithLibtiff(source)[1].pixels);
    FoundEntry e, description, make, in;
    ASSERT_TRUE(FindEntry(out, 8, 254, &e));
    EXPECT_EQ(Get32(out, e.valueField), 0u);
    ASSERT_TRUE(FindEntry(out, 8, 297, &e));
    EXPECT_EQ(Get16(out, e.valueField), 0u);
    EXPECT_EQ(Get16(out, e.valueField + 2), 1u);
    EXPECT_NE(DumpPage(out, 0).tags.find("scanner"), std::string::npos);
    ASSERT_TRUE(FindEntry(out, 8, 270, &description) && FindEntry(out, 8, 271, &make));
    // The first value follows the directory: 8 header bytes, a 2-byte count, 12 bytes per entry
    // and a 4-byte next link.
    EXPECT_EQ(Get32(out, description.valueField), 8u + 2 + 12u * Get16(out, 8) + 4);
    // "abcd" with its NUL is 5 bytes; the next value starts 6 bytes on, after one skipped byte.
    EXPECT_EQ(Get32(out, make.valueField), Get32(out, description.valueField) + 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[Get32(out, make.valueField)])), "xyzw");
    ASSERT_TRUE(FindEntry(out, 8, 33550, &e) && FindEntry(source, DirectoryOffsets(source)[1], 33550, &in));
    const auto at = [](const Bytes& b, const FoundEntry& f) { return b.begin() + Get32(b, f.valueField); };
    // The byte order is unchanged, so the 8 DOUBLE bytes must match the source's byte for byte.
    EXPECT_TRUE(std::equal(at(out, e), at(out, e) + 8, at(source, in)));
    ASSERT_TRUE(FindEntry(out, 8, 40000, &e));
    EXPECT_EQ(e.type, 13u);
    // The IFD-typed value 0x10 is kept as written, not relocated.
    EXPECT_EQ(Get32(out, e.valueField), 0x10u);
}

// A source stream with no file behind it extracts and appends as a file does.
TEST(PageOps, ASourceInMemoryWorksLikeAFile) {
    // The source is big-endian, so both jobs copy across byte orders in the same way.
    const Bytes source = BuildTiff(ThreeGreyPages(), {.bigEndian = true}), dest = BuildTiff({GreyPage(9, 3, 3, 1)});
    FileJob fromFile(source, {}), fromMemory(source, {}, {.sourceInMemory = true});
    ASSERT_EQ(fromFile.Extract(3), 1) << ::testing::PrintToString(fromFile.Errors());
    ASSERT_EQ(fromMemory.Extract(3), 1) << ::testing::PrintToString(fromMemory.Errors());
    // A source stream with no file descriptor must give byte-identical output.
    EXPECT_EQ(fromMemory.Dest(), fromFile.Dest());
    EXPECT_EQ(DecodeWithLibtiff(fromMemory.Dest())[0].pixels, DecodeWithLibtiff(source)[2].pixels);
    FileJob ontoFile(source, dest), ontoMemory(source, dest, {.sourceInMemory = true});
    ASSERT_EQ(ontoFile.Concatenate(), 1) << ::testing::PrintToString(ontoFile.Errors());
    ASSERT_EQ(ontoMemory.Concatenate(), 1) << ::testing::PrintToString(ontoMemory.Errors());
    EXPECT_EQ(ontoMemory.Dest(), ontoFile.Dest());
    // The destination's one page plus the source's three.
    EXPECT_EQ(DecodeWithLibtiff(ontoMemory.Dest()).size(), 4u);
}

}  // namespace

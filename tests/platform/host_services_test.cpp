// The reference host's services: message routing, the work buffer, the
// release of a job record, and the metadata list (order, copies, ownership).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pivlo/pivlo.h"
#include "testkit/test_host.h"

namespace {

using zantest::TestAllocator;
using zantest::TestHost;

// Each severity reaches the host sink with its level, and formatted errors
// are not cut, however long; without a sink errors and warnings go to
// standard error and traces are dropped.
TEST(HostMessages, EverySeverityReachesTheHostSinkOrStandardError) {
    TestHost host;
    const std::string big(5000, 'q');
    zanError(host.ctx(), "broken");
    zanWarning(host.ctx(), "odd");
    zanTrace(host.ctx(), "note", 1);
    zanErrorV(host.ctx(), "Failed to set %s=%s\n", "Artist", "me");
    zanErrorV(host.ctx(), "<%s>", big.c_str());
    ASSERT_EQ(host.messages.size(), 5u);
    EXPECT_EQ(host.messages[1].severity, PIVLO_WARNING);
    EXPECT_EQ(host.messages[2].severity, PIVLO_TRACE);
    EXPECT_EQ(host.messages[2].level, 1);
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{"broken", "Failed to set Artist=me\n", "<" + big + ">"}));

    ConversionContext bare;
    pivloInitContext(&bare);
    testing::internal::CaptureStderr();
    zanError(&bare, "disk full");
    zanWarning(&bare, "odd tag");
    zanTrace(&bare, "dropped", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("disk full"), std::string::npos);
    EXPECT_NE(err.find("odd tag"), std::string::npos);
    EXPECT_EQ(err.find("dropped"), std::string::npos);
}

// The work buffer is kept while big enough, grows on demand, keeps the old
// one when growth is refused, and goes with the reset. Releasing the record
// frees the frame, the work buffer and what the job handed over (the
// palette as one block), clearing the fields, once.
TEST(HostBuffers, WorkBufferGrowsAndIsReleasedByTheReset) {
    TestHost host;
    void* small = pivloWorkBuffer(host.ctx(), 16);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(pivloWorkBuffer(host.ctx(), 8), small) << "big enough: kept";
    ASSERT_NE(pivloWorkBuffer(host.ctx(), 4096), nullptr);
    EXPECT_EQ(TestAllocator::LiveBlocks(), 1u);
    TestAllocator::FailNthCall(1);
    EXPECT_EQ(pivloWorkBuffer(host.ctx(), 10000), nullptr);
    EXPECT_EQ(TestAllocator::LiveBlocks(), 1u) << "a refused growth keeps the old buffer";
    zanResetWorkBuffer(host.ctx());
    EXPECT_EQ(TestAllocator::LiveBlocks(), 0u);
    zanResetWorkBuffer(host.ctx());

    host->frameData = TestAllocator::Alloc(128);
    host->frameBufferSize = 128;
    host->iccProfile = TestAllocator::Alloc(10);
    host->documentName = static_cast<char*>(TestAllocator::Alloc(10));
    host->imageDescription = static_cast<char*>(TestAllocator::Alloc(10));
    host->paletteRed = static_cast<uint16_t*>(TestAllocator::Alloc(6 * 16));
    host->paletteGreen = host->paletteRed + 16;
    host->paletteBlue = host->paletteRed + 32;
    pivloWorkBuffer(host.ctx(), 10);
    pivloReleaseContext(host.ctx());
    EXPECT_EQ(TestAllocator::LiveBlocks(), 0u);
    EXPECT_EQ(host->frameData, nullptr);
    EXPECT_EQ(host->frameBufferSize, 0u);
    EXPECT_EQ(host->paletteBlue, nullptr);
    pivloReleaseContext(host.ctx());
}

// The list holds copies in order of arrival; without memory it is not
// created, and without allocators it uses the C heap. A refused entry (no
// memory for its copy, no list, no entry) leaves its block with the caller;
// once accepted, the block goes with the list.
TEST(MetadataList, KeepsCopiesInOrderAndOwnsTheBlocksOfAcceptedEntries) {
    const auto newList = [] { return pivloCreateMetadataList(TestAllocator::Alloc, TestAllocator::Free); };
    TestAllocator::FailNthCall(1);
    EXPECT_EQ(newList(), nullptr);
    TestAllocator::Reset();
    MetadataList* list = newList();
    ASSERT_NE(list, nullptr);
    MetadataEntry entry{};
    entry.group = ZAN_METADATA_IMAGE;
    entry.type = ZAN_METADATA_U32;
    for (uint32_t tag : {305u, 270u, 282u}) {
        entry.tag = tag;
        entry.value.u32 = tag * 2;
        ASSERT_EQ(zanAddToMetadataList(nullptr, list, &entry), 1);
    }
    entry.tag = 999;  // the caller reuses its record; the list has copies
    std::vector<uint32_t> tags;
    for (const MetadataEntry* e = pivloMetadataListFirst(list); e; e = e->next) {
        tags.push_back(e->tag);
        EXPECT_EQ(e->value.u32, e->tag * 2);
    }
    EXPECT_EQ(tags, (std::vector<uint32_t>{305, 270, 282}));

    MetadataEntry icc{};
    icc.group = ZAN_METADATA_ICC;
    icc.tag = 34675;
    icc.type = ZAN_METADATA_BLOCK;
    icc.size = 5;
    icc.value.block = list->allocProc(5);
    std::memcpy(icc.value.block, "icc!", 5);
    TestAllocator::FailNthCall(1);
    EXPECT_EQ(zanAddToMetadataList(nullptr, list, &icc), 0);
    EXPECT_EQ(zanAddToMetadataList(nullptr, nullptr, &icc), 0);
    EXPECT_EQ(zanAddToMetadataList(nullptr, list, nullptr), 0);
    EXPECT_EQ(pivloMetadataListLength(list), 3u);
    EXPECT_TRUE(TestAllocator::Owns(icc.value.block)) << "still the caller's";
    ASSERT_EQ(zanAddToMetadataList(nullptr, list, &icc), 1);
    const MetadataEntry* last = pivloMetadataListFirst(list);
    while (last->next) last = last->next;
    EXPECT_STREQ(static_cast<const char*>(last->value.block), "icc!");
    pivloDestroyMetadataList(list);
    EXPECT_EQ(TestAllocator::LiveBlocks(), 0u) << "the block went with the list";
    MetadataList* heapList = pivloCreateMetadataList(nullptr, nullptr);
    ASSERT_NE(heapList, nullptr);
    pivloDestroyMetadataList(heapList);
}

}  // namespace

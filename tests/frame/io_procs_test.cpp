// The codec's procedures over the job's file, memory image and fixed
// buffer, as the codec drives them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "frame/io_procs.h"
#include "testkit/test_host.h"
#include "testkit/tiff_fixtures.h"

namespace {

using namespace zan;
using namespace zantest;

std::string Text(const void* bytes, size_t n) { return std::string(static_cast<const char*>(bytes), n); }

// The procedures of one kind of client.
struct Procs {
    int32_t (*read)(void*, void*, int32_t);
    int32_t (*write)(void*, void*, int32_t);
    uint32_t (*seek)(void*, uint32_t, int);
    uint32_t (*size)(void*);
};
constexpr Procs kFile{FileReadProc, FileWriteProc, FileSeekProc, FileSizeProc};
constexpr Procs kMemory{MemReadProc, MemGrowWriteProc, MemSeekProc, MemSizeProc};
constexpr Procs kFixed{FixedReadProc, FixedWriteProc, FixedSeekProc, FixedSizeProc};

// A call and its answer: a seek (backward as a wrapped offset: -2u), a read
// of `count` bytes delivering `bytes` first, a write of `bytes`, the size.
struct Call {
    enum { kSeek, kRead, kWrite, kSize } proc;
    uint32_t offset;  // of a seek; the count of a read
    int whence;
    int64_t answer;
    std::string bytes;
};
Call Seek(uint32_t offset, int whence, uint32_t answer) { return {Call::kSeek, offset, whence, answer, {}}; }
// A read or a write answers the size of `bytes` unless told otherwise.
Call Read(int32_t count, const std::string& bytes, int64_t answer = -1) {
    return {Call::kRead, static_cast<uint32_t>(count), 0, answer < 0 ? int64_t(bytes.size()) : answer, bytes};
}
Call Write(const std::string& bytes, int64_t answer = -1) {
    return {Call::kWrite, 0, 0, answer < 0 ? int64_t(bytes.size()) : answer, bytes};
}
Call Size(uint32_t answer) { return {Call::kSize, 0, 0, answer, {}}; }

void Expect(const Procs& procs, ConversionContext* client, std::initializer_list<Call> calls) {
    int i = 0;
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "call " << i++);
        std::string buffer = call.proc == Call::kWrite ? call.bytes : std::string(64, '\0');
        switch (call.proc) {
        case Call::kSeek: EXPECT_EQ(procs.seek(client, call.offset, call.whence), call.answer); break;
        case Call::kRead:
            EXPECT_EQ(procs.read(client, buffer.data(), static_cast<int32_t>(call.offset)), call.answer);
            EXPECT_EQ(buffer.substr(0, call.bytes.size()), call.bytes);
            break;
        case Call::kWrite:
            EXPECT_EQ(procs.write(client, buffer.data(), static_cast<int32_t>(buffer.size())), call.answer);
            break;
        case Call::kSize: EXPECT_EQ(procs.size(client), call.answer); break;
        }
    }
}

// A file "HDR0123456" whose TIFF data start after "HDR": positions count from
// the base offset, one before it fails, an unknown whence answers 0 without
// moving; a read at the end is short, a write there extends the file;
// without a stream every procedure fails.
TEST(FileProcs, PositionsAreRelativeToTheBaseOffset) {
    TempFile file;
    WriteFileBytes(file.path(), {'H', 'D', 'R', '0', '1', '2', '3', '4', '5', '6'});
    FileHandleRecord record{std::fopen(file.c_str(), "r+b"), 3};
    ASSERT_NE(record.stream, nullptr);
    TestHost host;
    host->fileHandle = &record;
    Expect(kFile, host.ctx(),
           {Seek(0, SEEK_SET, 0), Read(2, "01"), Size(7), Seek(0, SEEK_CUR, 2), Seek(5, SEEK_SET, 5),
            Seek(-2u, SEEK_CUR, 3), Seek(-1u, SEEK_END, 6), Seek(0, 42, 0), Seek(0, SEEK_CUR, 6), Seek(1, SEEK_SET, 1),
            Seek(-3u, SEEK_CUR, kSeekFailed), Seek(5, SEEK_SET, 5), Read(8, "56"), Seek(0, SEEK_END, 7), Write("789"),
            Size(10), Read(-1, "")});
    std::fclose(record.stream);
    record.stream = nullptr;
    Expect(kFile, host.ctx(), {Read(2, ""), Write("ab", 0), Seek(0, SEEK_SET, kSeekFailed), Size(0)});
    host->fileHandle = nullptr;
}

// Reads and the size of a memory source stop at the end of its data; seeks
// wrap in 32 bits without a bound check; the image is never mapped.
TEST(MemorySource, ReadsStopAtTheEndOfTheDataAndSeeksWrap) {
    TestHost host;
    unsigned char data[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    host->memBase = host->memPos = data;
    host->memCapacity = host->memSize = sizeof data;
    Expect(kMemory, host.ctx(),
           {Read(4, "abcd"), Seek(6, SEEK_SET, 6), Seek(-4u, SEEK_CUR, 2), Read(1, "c"), Seek(7, SEEK_SET, 7),
            Read(8, "hij"), Read(8, ""), Read(0, ""), Read(-5, ""), Size(10), Seek(0, SEEK_CUR, 10),
            Seek(-1u, SEEK_END, 9), Seek(100, SEEK_SET, 100), Read(1, ""), Seek(3, 7, 100)});
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(MemMapProc(host.ctx(), &base, &size), 0);
}

// A growing image in an 8-byte block of stale bytes a careless writer would leak.
class GrowingImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestAllocator::Reset();
        host_->memBase = host_->memPos = static_cast<unsigned char*>(TestAllocator::Alloc(8));
        std::memset(host_->memBase, 0xEE, 8);
        host_->memCapacity = 8;
    }
    void TearDown() override {
        TestAllocator::Reset();
        TestAllocator::Free(host_->memBase);
    }
    std::string Data() { return Text(host_->memBase, host_->memSize); }

    TestHost host_;
    ConversionContext* c_ = host_.ctx();
};

// Gaps a seek leaves read back as zero, inside the block or beyond it;
// overwriting keeps the size; the position survives the block's growth.
TEST_F(GrowingImageTest, WritesLandAtThePositionAndGapsAreZero) {
    Expect(kMemory, c_, {Write("ab"), Seek(5, SEEK_SET, 5), Write("c"), Seek(1, SEEK_SET, 1), Write("X")});
    EXPECT_EQ(Data(), Text("aX\0\0\0c", 6));
    const std::string all = Text("aX\0\0\0c", 6) + std::string(14, '\0') + "de";
    Expect(kMemory, c_,
           {Seek(20, SEEK_SET, 20), Write("d"), Seek(0, SEEK_CUR, 21), Write("e"), Seek(0, SEEK_SET, 0),
            Read(22, all)});
    EXPECT_EQ(Data(), all);
}

// A refused growth is a short write of what still fits, with a host error,
// even after a rewind; a size beyond 32 bits never reaches the host.
TEST_F(GrowingImageTest, RefusedGrowthIsAShortWriteOfWhatStillFits) {
    Expect(kMemory, c_, {Write("abc")});
    TestAllocator::FailAll();
    Expect(kMemory, c_, {Write("defghijk", 5), Seek(2, SEEK_SET, 2), Write("0123456789", 6)});
    EXPECT_EQ(Data(), "ab012345");
    TestAllocator::Reset();
    Expect(kMemory, c_, {Seek(0xFFFFFF00u, SEEK_SET, 0xFFFFFF00u), Write(std::string(0x100, 'z'), 0)});
    EXPECT_EQ(TestAllocator::Calls(), 0);
    EXPECT_EQ(host_.Errors(), std::vector<std::string>(3, "Memory allocation error"));
}

// A fixed buffer of 8 bytes and two guard bytes: seeks stay inside it, its
// end is the data's; a read needs the whole count to remain; skipped bytes
// are zeroed and writes cut at the capacity.
TEST(FixedBuffer, SeeksEndAtTheDataAndWritesAreCutAtTheCapacity) {
    TestHost host;
    unsigned char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    host->destMemory = host->destMemPos = buffer;
    host->destMemoryCapacity = 8;
    Expect(kFixed, host.ctx(),
           {Write("abcdef"), Seek(8, SEEK_SET, 8), Seek(9, SEEK_SET, kSeekFailed), Seek(2, SEEK_SET, 2),
            Seek(6, SEEK_CUR, 8), Seek(1, SEEK_CUR, kSeekFailed), Seek(0, 9, 0), Seek(3, SEEK_SET, 3),
            Seek(0, SEEK_END, 6), Seek(-1u, SEEK_END, kSeekFailed), Seek(1, SEEK_END, kSeekFailed),
            Seek(4, SEEK_SET, 4), Read(5, ""), Read(4, "ef", 4), Seek(7, SEEK_SET, 7), Write("gh", 1),
            Write("k", 0)});
    EXPECT_EQ(host->memSize, 8u);
    EXPECT_EQ(Text(buffer, 10), Text("abcdef\0g##", 10));
}

}  // namespace

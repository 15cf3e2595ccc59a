// Jobs in parallel threads of one process: each job's sinks hear its own
// messages and no other job's, exactly as when it runs alone, and libtiff's
// process-wide handlers hear nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <tiffio.h>

#include "testkit/test_host.h"
#include "testkit/tiff_builder.h"
#include "testkit/tiff_fixtures.h"
#include "zantiff/zantiff.h"

namespace {

using namespace zantest;

std::atomic<int> gProcessWideMessages{0};
void ProcessWideHandler(const char*, const char*, va_list) { ++gProcessWideMessages; }

// What a job's sinks heard.
struct Heard {
    std::vector<std::string> errors, codecErrors, codecWarnings;
    uint64_t pixels = 0;  // a checksum of what was read
    bool operator==(const Heard&) const = default;
};

void Hear(const TestHost& host, Heard& heard, const std::string& prefix = "") {
    for (const std::string& e : host.Errors()) heard.errors.push_back(prefix + e);
    for (const CodecMessage& m : host.codecErrors) heard.codecErrors.push_back(m.text);
    for (const CodecMessage& m : host.codecWarnings) heard.codecWarnings.push_back(m.text);
}

// Extracts page `page` of the file at `path` into a file of the job's own
// (the threads share the source file and so the page index).
Heard RunExtraction(const std::string& path, int page) {
    TestHost host;
    host.UseExSinks();
    TempFile dest;
    FILE* in = std::fopen(path.c_str(), "rb");
    FILE* out = std::fopen(dest.c_str(), "w+b");
    host->sourceKind = ZAN_SOURCE_FILE;
    host->sourceFp = in;
    host->destKind = ZAN_DEST_FILE;
    host->destFp = out;
    zanExtractTIFFPage(host.ctx(), page);
    host.EndJob();
    std::fclose(in);
    std::fclose(out);
    Heard heard;
    for (uint8_t b : ReadFileBytes(dest.path())) heard.pixels = heard.pixels * 31 + b;
    Hear(host, heard);
    return heard;
}

// Reads every line of page `page` of `tiff` (in memory), or writes it again.
Heard RunJob(const Bytes& tiff, int page, bool write) {
    TestHost host;
    host.UseExSinks();
    host->sourceKind = ZAN_SOURCE_MEMORY;
    host->sourceMemory = tiff.data();
    host->sourceMemorySize = static_cast<uint32_t>(tiff.size());
    host->pageNumber = page;
    Heard heard;
    if (zanTIFFGetInfo(host.ctx())) {
        std::vector<uint8_t> line(host->lineBytes ? host->lineBytes : 1);
        for (uint32_t y = 0; y < host->imageHeight; ++y) {
            const uint32_t n = zanTIFFReadNextScanLine(host.ctx(), line.data(), static_cast<uint32_t>(line.size()));
            if (n == 0) break;
            for (uint32_t i = 0; i < n; ++i) heard.pixels = heard.pixels * 31 + line[i];
        }
    }
    if (write) {
        TestHost writer;
        writer.UseExSinks();
        void* block = nullptr;
        uint32_t size = 0;
        writer->destKind = ZAN_DEST_MEMORY;
        writer->destMemory = &block;
        writer->destSizeOut = &size;
        writer->outputColorSpace = 2;
        writer->imageWidth = 40;
        writer->imageHeight = 20;
        writer->outputCompression = 7;
        writer->bitsPerSample = writer->outputBitsPerSample = 8;
        // A rational the file type cannot hold: refused by the module, never
        // told to the process-wide handlers.
        zanTIFFSetField(writer.ctx(), TIFFTAG_XPOSITION, -3.0);
        std::vector<uint8_t> line(40, 0x33);
        for (int y = 0; y < 20; ++y) zanTIFFWriteNextScanLine(writer.ctx(), line.data(), 40);
        writer.EndJob();
        heard.pixels = heard.pixels * 31 + size;
        TestAllocator::Free(block);
        Hear(writer, heard, "writer: ");
    }
    Hear(host, heard);
    return heard;
}

// Files good and bad: a three-page file, its second strip garbage, a page
// beyond the file, a directory libtiff warns about (a tag it does not know);
// pages extracted from a file all threads share, one beyond its end.
struct Kind {
    Bytes tiff;
    int page;
    bool write;
    std::shared_ptr<TempFile> file = nullptr;  // extraction from it
};

Heard RunKind(const Kind& k) { return k.file ? RunExtraction(k.file->path(), k.page) : RunJob(k.tiff, k.page, k.write); }

std::vector<Kind> Kinds() {
    FileLayout three;
    three.pages = {PageLayout{}, PageLayout{}, PageLayout{}};
    for (PageLayout& p : three.pages) {
        p.width = 64;
        p.height = 32;
        p.compression = COMPRESSION_LZW;
        p.rowsPerStrip = 8;
    }
    const Bytes good = MakeTiff(three);
    Bytes damaged = good;
    for (size_t i = 0; i < 200 && 100 + i < damaged.size(); ++i) damaged[100 + i] = 0xFF;
    BuiltPage withUnknownTag = GreyPage(24, 16, 8);
    withUnknownTag.entries.push_back(LongEntry(65000, {7}));
    const Bytes unknownTag = BuildTiff({withUnknownTag});
    auto shared = std::make_shared<TempFile>();
    WriteFileBytes(shared->path(), good);
    return {{good, 2, false},           {damaged, 1, false},         {good, 9, false},
            {good, 3, true},            {unknownTag, 1, true},       {good, 3, false, shared},
            {good, 4, false, shared}};
}

TEST(JobsInThreads, EachJobHearsItsOwnMessagesOnly) {
    const std::vector<Kind> kinds = Kinds();
    const TIFFErrorHandler error = TIFFSetErrorHandler(ProcessWideHandler);
    const TIFFErrorHandler warning = TIFFSetWarningHandler(ProcessWideHandler);
    gProcessWideMessages = 0;
    std::vector<Heard> alone;
    for (const Kind& k : kinds) alone.push_back(RunKind(k));
    EXPECT_FALSE(alone[1].codecErrors.empty()) << "the damaged strip is reported";
    EXPECT_FALSE(alone[2].errors.empty()) << "the page beyond the file is reported";
    EXPECT_FALSE(alone[3].errors.empty()) << "the rational the writer refuses is reported";
    EXPECT_FALSE(alone[4].codecWarnings.empty()) << "the unknown tag is warned about";
    EXPECT_TRUE(alone[5].errors.empty() && alone[5].pixels != 0) << "the page is extracted";
    EXPECT_FALSE(alone[6].errors.empty()) << "the page beyond the file is reported";

    constexpr int kThreads = 4, kJobsEach = 30;
    std::vector<std::vector<Heard>> heard(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int j = 0; j < kJobsEach; ++j) {
                const Kind& k = kinds[static_cast<size_t>(t + j) % kinds.size()];
                heard[static_cast<size_t>(t)].push_back(RunKind(k));
            }
        });
    for (std::thread& thread : threads) thread.join();
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);

    for (int t = 0; t < kThreads; ++t)
        for (int j = 0; j < kJobsEach; ++j)
            EXPECT_TRUE(heard[static_cast<size_t>(t)][static_cast<size_t>(j)] ==
                        alone[static_cast<size_t>(t + j) % kinds.size()])
                << "thread " << t << ", job " << j;
    EXPECT_EQ(gProcessWideMessages.load(), 0);
}

}  // namespace

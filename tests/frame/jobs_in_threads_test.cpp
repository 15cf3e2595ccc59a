// Jobs in parallel threads of one process: each job's sinks hear its own
// messages and no other job's, exactly as when it runs alone, and libtiff's
// process-wide handlers hear nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "frame_support.h"
#include "testkit/host_destination.h"
#include "testkit/host_source.h"
#include "testkit/tiff_builder.h"
#include "zantiff/zantiff.h"

namespace {

using namespace zantest;

// What a job's sinks heard, and a checksum of what it read or wrote.
struct Heard {
    std::vector<std::string> errors, codecErrors, codecWarnings;
    uint64_t sum = 0;
    bool operator==(const Heard&) const = default;

    void Mix(const Bytes& bytes) {
        for (uint8_t b : bytes) sum = sum * 31 + b;
    }
    void Hear(const TestHost& host, const std::string& prefix = "") {
        for (const std::string& e : host.Errors()) errors.push_back(prefix + e);
        for (const CodecMessage& m : host.codecErrors) codecErrors.push_back(m.text);
        for (const CodecMessage& m : host.codecWarnings) codecWarnings.push_back(m.text);
    }
};

// A job: page `page` extracted from `file` (which all threads share, and so
// its page index) into a file of the job's own; or every line of the page
// read from `tiff` in memory and then, when `write` says so, a page written.
struct Kind {
    Bytes tiff;
    int page;
    bool write;
    std::shared_ptr<TempFile> file = nullptr;

    Heard Run() const {
        Heard heard;
        TestHost host;
        host.UseExSinks();
        if (file) {
            FILE* in = std::fopen(file->c_str(), "rb");
            host->sourceKind = ZAN_SOURCE_FILE;
            host->sourceFp = in;
            {
                HostDestination dest(host, DestKind::FileAsIs);
                zanExtractTIFFPage(host.ctx(), page);
                host.EndJob();
                heard.Mix(dest.Written());
            }
            std::fclose(in);
        } else {
            Read(host, heard);
        }
        heard.Hear(host);
        return heard;
    }
    void Read(TestHost& host, Heard& heard) const {
        HostSource source(host, tiff);
        host->pageNumber = page;
        if (zanTIFFGetInfo(host.ctx())) {
            Bytes line(host->lineBytes ? host->lineBytes : 1);
            for (uint32_t y = 0; y < host->imageHeight; ++y) {
                const uint32_t n = zanTIFFReadNextScanLine(host.ctx(), line.data(), static_cast<uint32_t>(line.size()));
                if (n == 0) break;
                heard.Mix(Bytes(line.begin(), line.begin() + n));
            }
        }
        if (!write) return;
        TestHost writer;
        writer.UseExSinks();
        HostDestination dest(writer, DestKind::GrowingMemory);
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
        heard.sum = heard.sum * 31 + dest.size();
        heard.Hear(writer, "writer: ");
    }
};

// Files good and bad: a three-page file, its second strip garbage, a page
// beyond the file, a directory libtiff warns about (a tag it does not know);
// pages extracted from a file all threads share, one beyond its end.
std::vector<Kind> Kinds() {
    const PageLayout page{.width = 64, .height = 32, .compression = COMPRESSION_LZW, .rowsPerStrip = 8};
    const Bytes good = MakeTiff(FileLayout{.pages = {page, page, page}});
    Bytes damaged = good;
    for (size_t i = 0; i < 200 && 100 + i < damaged.size(); ++i) damaged[100 + i] = 0xFF;
    BuiltPage withUnknownTag = GreyPage(24, 16, 8);
    withUnknownTag.entries.push_back(LongEntry(65000, {7}));
    const Bytes unknownTag = BuildTiff({withUnknownTag});
    auto shared = std::make_shared<TempFile>();
    WriteFileBytes(shared->path(), good);
    return {{good, 2, false}, {damaged, 1, false},   {good, 9, false},          {good, 3, true},
            {unknownTag, 1, true}, {good, 3, false, shared}, {good, 4, false, shared}};
}

TEST(JobsInThreads, EachJobHearsItsOwnMessagesOnly) {
    const std::vector<Kind> kinds = Kinds();
    HandlerProbe probe;
    std::vector<Heard> alone;
    for (const Kind& k : kinds) alone.push_back(k.Run());
    EXPECT_FALSE(alone[1].codecErrors.empty()) << "the damaged strip is reported";
    EXPECT_FALSE(alone[2].errors.empty()) << "the page beyond the file is reported";
    EXPECT_FALSE(alone[3].errors.empty()) << "the rational the writer refuses is reported";
    EXPECT_FALSE(alone[4].codecWarnings.empty()) << "the unknown tag is warned about";
    EXPECT_TRUE(alone[5].errors.empty() && alone[5].sum != 0) << "the page is extracted";
    EXPECT_FALSE(alone[6].errors.empty()) << "the page beyond the file is reported";

    constexpr size_t kThreads = 4, kJobsEach = 30;
    std::vector<std::vector<Heard>> heard(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t j = 0; j < kJobsEach; ++j) heard[t].push_back(kinds[(t + j) % kinds.size()].Run());
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t)
        for (size_t j = 0; j < kJobsEach; ++j)
            EXPECT_TRUE(heard[t][j] == alone[(t + j) % kinds.size()]) << "thread " << t << ", job " << j;
    EXPECT_EQ(HandlerProbe::errors + HandlerProbe::warnings, 0);
}

}  // namespace

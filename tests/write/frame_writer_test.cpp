// zanFrameBufferToTIFF: a whole frame as one page in one call.

#include <gtest/gtest.h>

#include "write_support.h"

namespace {

using namespace zantest;

// A frame job over the test's own frame buffer.
struct FrameJob : WriteJob {
    FrameJob(uint32_t colorSpace, uint32_t width, uint32_t height, uint64_t rowBytes,
             DestKind dest = DestKind::GrowingMemory, uint32_t capacity = 8 << 20)
        : WriteJob(dest, capacity), frame(static_cast<size_t>(rowBytes * height)) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + i / 7);
        (*this)->colorSpace = colorSpace;
        (*this)->frameWidth = width;
        (*this)->frameHeight = height;
        (*this)->frameData = frame.data();
        (*this)->frameBufferSize = static_cast<uint32_t>(frame.size());
        (*this)->bitsPerSample = (*this)->outputBitsPerSample = 8;
        (*this)->outputCompression = ZAN_COMPRESSION_LZW;  // not consulted
    }
    ~FrameJob() { (*this)->frameData = nullptr; }
    int Write() { return zanFrameBufferToTIFF(host().ctx()); }
    Bytes Finish() {
        (*this)->frameData = nullptr;
        return WriteJob::Finish();
    }
    Bytes frame;
};

TEST(FrameWriter, FramesBecomeOnePageOfTheirPixels) {
    // Bi-level frames are Group 4, others PackBits in 8 KiB strips; 16-bit
    // frames are kept or reduced in place.
    const struct Case {
        uint32_t colorSpace, width, height, rowBytes, bits, outputBits, t6;
        std::vector<std::string> lines, absent;
    } cases[] = {
        {8, 400, 21, 1200, 8, 8, 0,
         {"Subfile Type: (0 = 0x0)", "Compression Scheme: PackBits", "Photometric Interpretation: RGB color",
          "Samples/Pixel: 3", "Bits/Sample: 8", "Rows/Strip: 6"},
         {"Extra Samples"}},
        {1, 100, 50, 13, 8, 8, 0,
         {"Compression Scheme: CCITT Group 4", "Photometric Interpretation: min-is-white", "Bits/Sample: 1"},
         {"Group 4 Options"}},
        {1, 100, 50, 13, 8, 8, 1, {"Compression Scheme: CCITT Group 4", "Group 4 Options: (0 = 0x0)"}, {}},
        {2, 4, 2, 8, 16, 16, 0, {"Compression Scheme: PackBits", "Bits/Sample: 16"}, {}},
        {2, 4, 2, 8, 16, 8, 0, {"Compression Scheme: PackBits", "Bits/Sample: 8"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "colour space " << c.colorSpace << ", " << c.outputBits << " bits");
        FrameJob job(c.colorSpace, c.width, c.height, c.rowBytes);
        job->frameWhiteIsZero = 1;
        job->t6OptionsSet = c.t6;
        job->bitsPerSample = c.bits;
        job->outputBitsPerSample = c.outputBits;
        if (c.colorSpace == 1)  // 100 of 104 bits
            for (size_t i = 12; i < job.frame.size(); i += 13) job.frame[i] &= 0xF0;
        const Bytes pixels = c.bits == c.outputBits ? job.frame : HighBytes(job.frame);
        ASSERT_EQ(job.Write(), 1);
        EXPECT_EQ(job->tiff, nullptr) << "the call closes what it opened";
        EXPECT_EQ(job->memBase, nullptr) << "the memory result is handed over";
        EXPECT_EQ(Bytes(job.frame.begin(), job.frame.begin() + pixels.size()), pixels);
        const PageDump page = DumpPage(job.Finish(), 0);
        ExpectListing(page.tags, c.lines, c.absent);
        EXPECT_EQ(page.data, pixels);
    }
}

TEST(FrameWriter, RefusalsAndTheirMessages) {
    // Refused frames are named to the host and nothing is opened.
    struct Case {
        uint32_t colorSpace, bits, outputBits, width, bufferSize;
        const char* message;
    } cases[] = {
        {5, 8, 8, 4, 16, "Incompatible frame type"},
        {4, 8, 8, 4, 16, "Incompatible frame type"},
        {2, 8, 16, 4, 16, "Compressing from 8 to 16 bits image is not supported."},
        {1, 1, 16, 4, 16, "Compressing from 1 to 16 bits image is not supported."},
        {8, 8, 8, 4, 47, "Frame buffer too small for the frame described."},
        // 2^31 x 2^31 RGBA pixels of 16 bits: 2^65 bytes (wrapped to a small size before).
        {7, 16, 8, 0x80000000u, 0, "Frame buffer too small for the frame described."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FrameJob job(c.colorSpace, 4, 4, 16);
        job->bitsPerSample = c.bits;
        job->outputBitsPerSample = c.outputBits;
        job->frameBufferSize = c.bufferSize;
        job->frameWidth = job->frameHeight = c.width;
        EXPECT_EQ(job.Write(), 0);
        EXPECT_EQ(job.host().Errors(), std::vector<std::string>{c.message});
        EXPECT_EQ(job->tiff, nullptr);
    }
}

TEST(FrameWriter, FixedBufferThatIsTooSmallFailsCleanly) {
    // Whether the header or the page does not fit, the codec reports the
    // failed write and nothing is written beyond the capacity.
    for (const uint32_t capacity : {4u, 1000u}) {
        SCOPED_TRACE(capacity);
        FrameJob job(8, 64, 64, 192, DestKind::FixedBuffer, capacity);
        EXPECT_EQ(job.Write(), 0);
        EXPECT_EQ(job->tiff, nullptr);
        EXPECT_FALSE(job.host().codecErrors.empty()) << "the codec reports the failed write";
        job.Finish();
        EXPECT_LE(job.size(), capacity);
        EXPECT_TRUE(job.dest().GuardIntact());
    }
}

TEST(FrameWriter, EveryAllocationCanFailCleanly) {
    // Failures are reported and leak nothing; a call that still succeeds
    // gives the whole page.
    SweepAllocations<FrameJob>(
        [](FrameJob& job) {
            const Bytes frame = job.frame;
            if (!job.Write()) return false;
            EXPECT_EQ(DumpPage(job.Finish(), 0).data, frame);
            return true;
        },
        7, 50, 40, 200);
}

}  // namespace

// A writing job to any destination kind, and what libtiff reads back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/allocation_sweep.h"
#include "testkit/host_destination.h"
#include "testkit/test_host.h"
#include "testkit/tiff_fixtures.h"
#include "zantiff/zantiff.h"

// PageLayout's containers have no default member initialisers, so GCC would
// warn about each designated initialiser that leaves them out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zantest {

class WriteJob {
public:
    explicit WriteJob(DestKind dest = DestKind::GrowingMemory, uint32_t fixedCapacity = 8 << 20)
        : destination_(host_, dest, fixedCapacity) {}

    // Describes the image of the scanline writer.
    void Describe(uint32_t colorSpace, uint32_t width, uint32_t height, uint32_t compression,
                  uint32_t bits = 8, uint32_t outputBits = 8) {
        host_->outputColorSpace = colorSpace;
        host_->imageWidth = width;
        host_->imageHeight = height;
        host_->outputCompression = compression;
        host_->bitsPerSample = bits;
        host_->outputBitsPerSample = outputBits;
    }

    // Writes every row of `rows`; false at the first refused line.
    bool WriteRows(std::vector<Bytes> rows) {
        for (Bytes& row : rows)
            if (zanTIFFWriteNextScanLine(host_.ctx(), row.data(), static_cast<uint32_t>(row.size())) == 0) return false;
        return true;
    }

    // Ends the job and gives the bytes the destination holds.
    Bytes Finish() {
        host_.EndJob();
        return destination_.Written();
    }

    TestHost& host() { return host_; }
    HostDestination& dest() { return destination_; }
    ConversionContext* operator->() { return host_.ctx(); }
    uint32_t size() const { return destination_.size(); }

private:
    TestHost host_;
    HostDestination destination_;
};

// Rows of `height` lines of `rowBytes` deterministic bytes.
inline std::vector<Bytes> PatternRows(uint32_t height, uint64_t rowBytes, uint32_t seed = 0) {
    std::vector<Bytes> rows(height, Bytes(static_cast<size_t>(rowBytes)));
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rows[y].size(); ++i) rows[y][i] = static_cast<uint8_t>(i * 7 + y * 13 + seed + (i * y) % 5);
    return rows;
}

// The rows one after another, as libtiff decodes a page.
inline Bytes Joined(const std::vector<Bytes>& rows) {
    Bytes all;
    for (const Bytes& row : rows) all.insert(all.end(), row.begin(), row.end());
    return all;
}

// What a reduction of 16-bit samples to 8 bits keeps: the high bytes.
inline Bytes HighBytes(const Bytes& samples) {
    Bytes high;
    for (size_t i = 1; i < samples.size(); i += 2) high.push_back(samples[i]);
    return high;
}

// libtiff's listing of a directory holds each of `lines` as a whole line,
// and no line starting with any of `absent`.
inline void ExpectListing(const std::string& listing, const std::vector<std::string>& lines,
                          const std::vector<std::string>& absent = {}) {
    for (const std::string& line : lines)
        EXPECT_NE(listing.find("  " + line + "\n"), std::string::npos) << "no \"" << line << "\" in\n" << listing;
    for (const std::string& start : absent)
        EXPECT_EQ(listing.find("  " + start), std::string::npos) << "\"" << start << "\" in\n" << listing;
}

// Whether the host was told of a failure, by the module or by the codec.
inline bool Reported(const TestHost& host) { return !host.Errors().empty() || !host.codecErrors.empty(); }

// FailEachAllocation over a fresh Job(args...): `run(job)` says whether it
// succeeded, and a failed run has been reported.
template <typename Job, typename Run, typename... Args>
void SweepAllocations(Run run, const Args&... args) {
    FailEachAllocation([&](int n) {
        Job job(args...);
        FailAllocation(n);
        const bool succeeded = run(job);
        EXPECT_TRUE(succeeded || Reported(job.host()));
        return succeeded;
    });
}

}  // namespace zantest

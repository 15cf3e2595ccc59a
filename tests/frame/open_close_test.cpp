// Opening codec objects on every source and destination, teardown, and
// what a host sees when any of it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "frame/tiff_open.h"
#include "frame_support.h"
#include "osttiff/osttiff.h"
#include "pivlo/pivlo.h"
#include "support/allocation_sweep.h"
#include "testkit/host_destination.h"
#include "testkit/host_source.h"
#include "testkit/tiff_builder.h"
#include "zantiff/zantiff.h"

namespace {

using namespace zantest;
using zan::OpenTIFFForReading;
using zan::OpenTIFFForWriting;

// Grey, wider grey, LZW-compressed RGB.
const FileLayout kThreePages{.pages = {PageLayout{}, PageLayout{.width = 24},
                                       PageLayout{.samplesPerPixel = 3, .photometric = PHOTOMETRIC_RGB,
                                                  .compression = COMPRESSION_LZW}}};
// A file source holds the bytes behind 5 bytes of something else.
constexpr SourceOptions kBehindFiveBytes{.baseOffset = 5};

// The pages of the job's own codec object from its current one on, as it decodes them.
std::vector<DecodedPage> DecodeAll(TIFF* tif) {
    // Collects one DecodedPage per directory, starting from whichever directory is current; a
    // strip that fails to decode discards every page collected so far, so an empty vector is
    // returned and any comparison with expected pages fails.
    std::vector<DecodedPage> pages;
    do {
        DecodedPage& page = pages.emplace_back();
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
        // The buffer is sized for a full strip; the last strip of a page may decode to fewer
        // bytes, which is why only the first n bytes are kept below.
        Bytes strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // A size of -1 asks libtiff to decode the whole strip; the result is the byte count
            // decoded, or negative on failure.
            const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
            if (n < 0) return {};
            page.pixels.insert(page.pixels.end(), strip.begin(), strip.begin() + n);
        }
    } while (TIFFReadDirectory(tif));
    // Reached once TIFFReadDirectory returns 0, either because there is no further directory or
    // because reading the next one failed.
    return pages;
}

// A source that cannot be opened: one host error, the codec's (or the stream
// buffer's, in the job's style) reason, nothing held, handlers untouched.
TEST(ReadingOpen, SourceThatCannotBeOpenedIsRefusedAndNothingIsHeld) {
    // NoMemorySecondStyle repeats NoMemory with the Ex sinks in place of the plain error
    // procedure.
    enum Fault { NotATiff, ReadsFail, NoData, NoMemory, NoMemorySecondStyle };
    // Every source kind gets a non-TIFF file; failing reads only apply to the two stream-like
    // kinds, a null data pointer only to memory, and out of memory only to the file and stream
    // buffer kinds.
    const std::pair<SourceKind, Fault> cases[] = {
        {SourceKind::File, NotATiff},       {SourceKind::Memory, NotATiff},
        {SourceKind::Callbacks, NotATiff},  {SourceKind::StreamBuffer, NotATiff},
        {SourceKind::Callbacks, ReadsFail}, {SourceKind::StreamBuffer, ReadsFail},
        {SourceKind::Memory, NoData},       {SourceKind::File, NoMemory},
        {SourceKind::StreamBuffer, NoMemory}, {SourceKind::StreamBuffer, NoMemorySecondStyle}};
    for (const auto& [kind, fault] : cases) {
        // The fault shows in the trace as its enumerator's number, e.g. "fault 4" for ReadsFail.
        SCOPED_TRACE(std::string(NameOf(kind)) + " fault " + std::to_string(fault));
        const bool noMemory = fault == NoMemory || fault == NoMemorySecondStyle;
        // The probe is created before the host so that the check at the end of each case sees
        // whether opening changed libtiff's handlers.
        HandlerProbe probe;
        TestHost host;
        if (fault == NoMemorySecondStyle) {
            // The error must still reach the host's error list even though errorProc is cleared
            // just below.
            host.UseExSinks();
            host->errorProc = nullptr;
        }
        // Eight ASCII bytes stand in for a non-TIFF file; every other fault uses a valid one-page
        // file, placed five bytes in for a file source.
        HostSource source(host, fault == NotATiff ? Bytes{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'} : MakePages(1),
                          kind, kBehindFiveBytes);
        source.stream().failReads = fault == ReadsFail;
        // A null pointer with a nonzero size, so the size alone must not be taken as a sign that
        // data exist.
        if (fault == NoData) {
            host->sourceMemory = nullptr;
            host->sourceMemorySize = 4096;
        }
        // Only the first allocation fails, which is the first thing the open allocates.
        if (noMemory) TestAllocator::FailNthCall(1);
        EXPECT_EQ(OpenTIFFForReading(host.ctx()), 0);
        // The expected message depends on the case: any fault other than memory gives the
        // codec-object message, a file source out of memory gives "Memory allocation", and a
        // stream buffer out of memory gives the stream-buffer message.
        const char* error = !noMemory                  ? "Unable to create a tiff object"
                            : kind == SourceKind::File ? "Memory allocation"
                                                       : "Initializing stream buffer";
        EXPECT_EQ(host.Errors(), std::vector<std::string>{error});
        if (!noMemory) {
            EXPECT_FALSE(host.codecErrors.empty()) << "the codec says why";
        } else if (kind == SourceKind::StreamBuffer) {
            // The stream buffer's own failure must arrive as exactly one codec error, carrying the
            // stream message code.
            ASSERT_EQ(host.codecErrors.size(), 1u);
            EXPECT_EQ(host.codecErrors[0].code, PIVLO_STREAM_MESSAGE_CODE);
        }
        EXPECT_TRUE(HandlerProbe::InForce());
        // Whatever stage failed, each block allocated during the open must already be freed.
        EXPECT_EQ(TestAllocator::LiveBlocks(), 0u);
    }
}

// Appending, a page lands behind the file held (a fixed buffer's ends where its
// structure says); without read-back a callback destination fails the page.
TEST(WritingOpen, SecondPageGoesBehindTheFirstOrFailsWithoutReadBack) {
    // Three destinations append to a file they already hold; the callback destination without
    // read-back starts empty.
    const std::pair<DestKind, bool> cases[] = {
        {DestKind::FileReopened, true}, {DestKind::Callbacks, true}, {DestKind::FixedBuffer, true},
        {DestKind::Callbacks, false}};
    for (const auto& [kind, append] : cases) {
        SCOPED_TRACE(std::string(kDestNames[static_cast<int>(kind)]) + (append ? " appending" : " no read-back"));
        TestHost host;
        HostDestination dest(host, kind);
        if (append) {
            // The destination starts out holding a one-page file, and appendPages asks the open to
            // add pages behind it.
            dest.Preload(MakePages(1));
            host->appendPages = 1;
        } else {
            // With no source read function, the callback destination cannot read back what it has
            // written.
            host->sourceReadProc = nullptr;
        }
        ASSERT_EQ(OpenTIFFForWriting(host.ctx()), 1);
        // The first page has to succeed here, so that the failure expected next comes from adding
        // a second page.
        if (!append) { ASSERT_TRUE(WritePages(host->tiff, FileLayout{})); }
        EXPECT_EQ(WritePages(host->tiff, FileLayout{.pages = {PageLayout{.width = 9}}}, 1), append);
        EXPECT_EQ(host.HasError("Destination cannot be read back: a source read function is needed to add a page"),
                  !append);
        host.EndJob();
        const auto pages = DecodeWithLibtiff(dest.Written());
        ASSERT_EQ(pages.size(), append ? 2u : 1u);
        // Whichever way it got there, the first page has the default width 16, and any appended
        // page follows it.
        EXPECT_EQ(pages[0].width, 16u);
        if (append) { EXPECT_EQ(pages[1].width, 9u); }
    }
}

// A refused destination fails the open with its own error, holding nothing
// (a growing image releases its block and the work buffer), handlers untouched.
TEST(WritingOpen, DestinationThatCannotBeOpenedIsRefusedWithItsReason) {
    const struct {
        DestKind kind;
        const char* error;
        // Each case breaks the freshly set-up destination in its own way before the open is tried.
        std::function<void(TestHost&)> spoil;
    } cases[] = {
        {DestKind::FileReopened, "Unable to reopen destination file.",
         [](TestHost& host) {
             // The file is closed and the path points into a directory that does not exist, so
             // reopening it must fail.
             std::fclose(host->destFp);
             host->destFp = nullptr;
             host->destPath = "/nonexistent-dir/zantiff/out.tif";
         }},
        {DestKind::Callbacks, "Destination function is supported only when seek function is provided",
         [](TestHost& host) { host->destSeekProc = nullptr; }},
        {DestKind::FixedBuffer, "The destination buffer holds no TIFF to add a page to.",
         [](TestHost& host) { host->appendPages = 1; }},
        {DestKind::FixedBuffer, "The destination buffer holds no TIFF to add a page to.",
         [](TestHost& host) {
             // A file whose only directory names itself as the next one.
             Bytes looping = MakeTiff(FileLayout{});
             // The next-directory link follows the entry count (2 bytes) and 12 bytes per entry;
             // for example, 10 entries at offset 8 put it at 8 + 2 + 120 = 130.
             const uint32_t ifd = DirectoryOffsets(looping)[0];
             Put32(looping, ifd + 2 + 12 * Get16(looping, ifd), ifd);
             // The looping file is written straight into the host's fixed buffer, so the open sees
             // a TIFF whose directory chain never ends.
             std::copy(looping.begin(), looping.end(), static_cast<uint8_t*>(host->destMemory));
             host->appendPages = 1;
         }},
        {DestKind::FileAsIs, "Memory allocation", [](TestHost&) { TestAllocator::FailNthCall(1); }},
        {DestKind::GrowingMemory, "Memory allocation", [](TestHost&) { TestAllocator::FailNthCall(1); }},
        {DestKind::GrowingMemory, "Unable to create TIFF object",
         [](TestHost& host) {
             // A work buffer exists before the open, so the LiveBlocks check below also shows that
             // the failed open released it.
             pivloWorkBuffer(host.ctx(), 100);
             TestAllocator::FailNthCall(2);  // the block is had, the codec's own record is not
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kDestNames[static_cast<int>(c.kind)]);
        HandlerProbe probe;
        TestHost host;
        HostDestination dest(host, c.kind);
        // The fault is applied after HostDestination has set the host up, so it overrides that
        // setup.
        c.spoil(host);
        EXPECT_EQ(OpenTIFFForWriting(host.ctx()), 0);
        EXPECT_EQ(host.Errors(), std::vector<std::string>{c.error});
        EXPECT_EQ(TestAllocator::LiveBlocks(), 0u);
        // A file destination whose reopen failed must leave no stale pointer behind.
        if (c.kind == DestKind::FileReopened) { EXPECT_EQ(host->destFp, nullptr); }
        EXPECT_TRUE(HandlerProbe::InForce());
    }
}

// Teardown writes out a page in progress and hands the growing image over once.
TEST(Teardown, GrowingImageIsHandedOverOnceWithThePageInProgress) {
    // Teardown is run both on an empty job and on one with a page of 8 by 2 grey pixels half
    // finished.
    for (bool pageInProgress : {false, true}) {
        SCOPED_TRACE(pageInProgress);
        TestHost host;
        HostDestination dest(host, DestKind::GrowingMemory);
        ASSERT_EQ(OpenTIFFForWriting(host.ctx()), 1);
        uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        if (pageInProgress) {
            TIFFSetField(host->tiff, TIFFTAG_IMAGEWIDTH, 8);
            TIFFSetField(host->tiff, TIFFTAG_IMAGELENGTH, 2);
            TIFFSetField(host->tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(host->tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(host->tiff, row, y, 0);
            // Marks the page as in progress, which tells teardown that the page still has to be
            // written out.
            host->state = ZAN_STATE_WRITING;
        }
        zanDestroyTIFF(host.ctx());
        // Teardown leaves the state alone when a page was in progress; otherwise it is expected to
        // be zero.
        EXPECT_EQ(host->state, pageInProgress ? static_cast<uint32_t>(ZAN_STATE_WRITING) : 0u);
        const Bytes written = dest.Written();
        if (pageInProgress) {
            const Bytes rows{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
            EXPECT_EQ(DecodeWithLibtiff(written), (std::vector<DecodedPage>{{8, 2, rows}}));
        } else {
            // Without a page only the 8-byte TIFF header is written, and its first two bytes are
            // the same letter.
            ASSERT_EQ(written.size(), 8u);
            EXPECT_EQ(written[0], written[1]) << "II or MM";
        }
        // The block is saved and the destination told to forget it, so a second teardown would
        // have to hand the block over again for the check below to fail; the test then frees the
        // block itself.
        void* const handed = dest.block();
        dest.Forget();
        zanDestroyTIFF(host.ctx());
        EXPECT_EQ(dest.block(), nullptr) << "nothing is handed over again";
        TestAllocator::Free(handed);
    }
}

// A half-read page's buffers go; the memory source is never handed over as the image.
TEST(Teardown, ReaderBuffersAreReleasedAndTheMemorySourceIsLeftAlone) {
    FileLayout tiled{.pages = {PageLayout{.tileWidth = 16, .tileHeight = 16}}};
    FileLayout palette{.pages = {PageLayout{.photometric = PHOTOMETRIC_PALETTE}}};
    // 768 entries are three channels of 256 each; i * 85 spreads the values over the 16-bit range.
    for (int i = 0; i < 768; ++i) palette.pages[0].colorMap.push_back(static_cast<uint16_t>(i * 85));
    for (const FileLayout& file : {tiled, palette}) {
        TestHost host;
        const Bytes tiff = MakeTiff(file);
        HostSource source(host, tiff);
        const auto* memory = static_cast<const uint8_t*>(host->sourceMemory);
        void* out = nullptr;
        // A memory destination is set up here only so that the check at the end can show that
        // teardown hands nothing into it.
        host->destKind = ZAN_DEST_MEMORY;
        host->destMemory = &out;
        Bytes line(256);
        // The counters are reset so that LiveBlocks below counts only what the scanline read
        // allocates.
        TestAllocator::Reset();
        ASSERT_NE(zanTIFFReadNextScanLine(host.ctx(), line.data(), static_cast<uint32_t>(line.size())), 0u);
        // The boolean inequality requires exactly one of the two: the tiled page has a strip
        // buffer, and the palette page has palette tables.
        EXPECT_NE(host->stripBuffer != nullptr, host->paletteRed != nullptr) << "the page's own buffers";
        zanDestroyTIFF(host.ctx());
        EXPECT_EQ(host->stripBuffer, nullptr);
        EXPECT_EQ(host->paletteRed, nullptr);
        EXPECT_EQ(host->frameData, nullptr) << "the palette's work line";
        EXPECT_EQ(TestAllocator::LiveBlocks(), 0u);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Bytes(memory, memory + tiff.size()), tiff) << "the host's data are untouched";
    }
}

// FailEachJobAllocation, libtiff's process-wide handlers untouched by any run.
template <typename Job>
void SweepAllocationFailures(Job job) {
    // One probe spans all the runs, and each run checks it once its job returns.
    HandlerProbe probe;
    FailEachJobAllocation([&](TestHost& host) {
        const bool succeeded = job(host);
        EXPECT_TRUE(HandlerProbe::InForce());
        return succeeded;
    });
}

// Every kind of source delivers every page, whatever allocation fails; the
// file stays open for its owner, a trickling stream is read once.
TEST(ReadingOpen, EverySourceKindReadsEveryPageWhateverAllocationFails) {
    const Bytes tiff = MakeTiff(kThreePages);
    // Every source kind and every failure run is compared with libtiff's own decoding of the same
    // bytes.
    const auto pages = DecodeWithLibtiff(tiff);
    for (SourceKind kind : kSourceKinds) {
        SCOPED_TRACE(NameOf(kind));
        SweepAllocationFailures([&](TestHost& host) {
            HostSource source(host, tiff, kind, kBehindFiveBytes);
            // The stream hands over at most 7 bytes per read, so the reader has to assemble
            // headers and strips from many small reads.
            if (kind == SourceKind::StreamBuffer) source.stream().maxChunk = 7;
            if (!OpenTIFFForReading(host.ctx())) return false;
            EXPECT_TRUE(HandlerProbe::InForce());
            if (DecodeAll(host->tiff) != pages) {
                // Reporting the loss as a host error makes the sweep count this run as a failure,
                // not a success.
                zanError(host.ctx(), "pages lost");  // a failure the job itself reports
                return false;
            }
            host.EndJob();
            EXPECT_EQ(host->tiff, nullptr);
            // A seek on the host's file only succeeds if the job did not close it.
            if (source.fp()) { EXPECT_EQ(std::fseek(source.fp(), 0, SEEK_SET), 0) << "the file stays open"; }
            // Reading no more than the file's size shows that no byte of the stream was requested
            // twice.
            if (kind == SourceKind::StreamBuffer) { EXPECT_LE(source.stream().bytesRead, tiff.size()); }
            return host.Errors().empty();
        });
    }
}

// Every kind of destination ends up holding the same file, whatever allocation
// fails; a growing image starts at half the frame buffer plus 60 bytes.
TEST(WritingOpen, EveryDestinationHoldsTheSameFileWhateverAllocationFails) {
    const auto pages = DecodeWithLibtiff(MakeTiff(kThreePages));
    Bytes reference;
    for (DestKind kind : kDests) {
        SCOPED_TRACE(kDestNames[static_cast<int>(kind)]);
        const bool growing = kind == DestKind::GrowingMemory;
        SweepAllocationFailures([&](TestHost& host) {
            HostDestination dest(host, kind);
            // An odd frame buffer size checks the rounding: 1001 / 2 is 500, plus 60, gives an
            // initial capacity of 560.
            host->frameBufferSize = 1001;
            if (!OpenTIFFForWriting(host.ctx())) return false;
            // Right after the open, nothing has been written to the fixed buffer or the growing
            // image yet, and no block has been handed over.
            if (kind == DestKind::FixedBuffer || growing) { EXPECT_EQ(dest.size(), 0u); }
            if (growing) {
                EXPECT_EQ(dest.block(), nullptr);
                EXPECT_EQ(host->memCapacity, 500u + 60u);
            }
            const bool ok = WritePages(host->tiff, kThreePages);
            if (!ok) zanError(host.ctx(), "pages not written");
            host.EndJob();
            if (!ok || !host.Errors().empty()) return false;
            const Bytes written = dest.Written();
            // The first successful run of the first destination kind sets the reference, and every
            // later run of any kind must match it byte for byte.
            if (reference.empty()) reference = written;
            EXPECT_EQ(written, reference) << "the same bytes, size included, on every destination";
            EXPECT_EQ(DecodeWithLibtiff(written), pages);
            // Only the growing image leaves a block alive, namely the one handed to the
            // destination, which the test allocator still owns.
            EXPECT_EQ(TestAllocator::LiveBlocks(), growing ? 1u : 0u);
            if (growing) {
                EXPECT_TRUE(TestAllocator::Owns(dest.block()));
                EXPECT_EQ(host->memBase, nullptr) << "the module no longer holds the image";
            }
            return true;
        });
    }
}

}  // namespace

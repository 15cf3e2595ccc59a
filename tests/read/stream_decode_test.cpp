// Push decoding: a TIFF fed in any pieces gives the scanline reader's rows;
// one-chunk pages raw or through libjpeg; inks; input that ends early.

#include "read_support.h"

namespace {

using namespace zantest;

// What a stream decode gave, and what the host saw at the description.
struct Streamed {
    // rows are the bands of decoded output split into rows. raw holds each piece delivered in the
    // no-decompression mode.
    std::vector<Bytes> rows, raw;
    // last is the status that ended the loop, and stays 0 if the decoder could not be started.
    // descriptions counts PAGE_DESCRIBED statuses, which must be 1 for a whole page.
    int last = 0, descriptions = 0;
    // A copy of the context is taken at the description. This keeps the line size, mode and chunk
    // type before later calls change them.
    ConversionContext described{};  // the job as the description left it
    uint32_t rawChunkSize = 0;
    // The host's errors, followed by the codec's messages.
    std::vector<std::string> errors;
    bool Holds(const std::string& error) const { return std::find(errors.begin(), errors.end(), error) != errors.end(); }
};

// Decode takes the rows. Raw asks for the stored chunk undecoded. Bypass asks for a JPEG chunk to
// go to libjpeg instead of libtiff.
enum class Choice { Decode, Raw, Bypass };

// Feeds `tiff` in pieces of `piece` bytes (0: whole), completing after
// `prefix` bytes (all when 0). Raw delivery or the bypass is chosen at the
// description; once rows came, neither can be.
Streamed StreamDecode(const Bytes& tiff, uint32_t piece, Choice choice = Choice::Decode, size_t prefix = 0,
                      uint32_t rawPiece = 0, uint32_t outputBits = 16) {
    Streamed out;
    TestHost host;
    ConversionContext* ctx = host.ctx();
    host->outputBitsPerSample = outputBits;
    // zanTIFFStreamDecodeInit gives 2 when a decoder was started. Otherwise the errors are
    // returned with last left at 0.
    if (zanTIFFStreamDecodeInit(ctx, nullptr) != 2) {
        out.errors = host.Errors();
        return out;
    }
    const size_t total = prefix ? prefix : tiff.size();
    size_t at = 0;
    bool ended = false;
    StreamChunk chunk{};
    // The guard bounds the loop at ten million calls, so a decoder that never returns an ending
    // status still lets the test finish.
    for (int guard = 0; guard < 10'000'000; ++guard) {
        // A new piece is handed over only once the decoder has consumed all of the last one.
        // Pieces are taken in order up to total.
        if (chunk.inputLength == 0 && at < total) {
            const size_t n = piece ? std::min<size_t>(piece, total - at) : total - at;
            chunk.input = tiff.data() + at;
            chunk.inputLength = static_cast<uint32_t>(n);
            at += n;
        } else if (chunk.inputLength == 0 && !ended) {
            zanTIFFStreamDecodeComplete(ctx);
            ended = true;
        }
        const int status = zanTIFFStreamDecode(ctx, &chunk);
        if (status == ZAN_STREAM_PAGE_DESCRIBED) {
            ++out.descriptions;
            out.described = *ctx;
            // A rawPiece of 0 gives the whole chunk in one piece, as the raw case counts show. The
            // no-decompression mode must then be accepted.
            if (choice == Choice::Raw) {
                zanTIFFStreamDecodeSetRawBufferOutSize(ctx, rawPiece);
                EXPECT_EQ(zanTIFFStreamDecodeSetNoDecompression(ctx), 1);
            } else if (choice == Choice::Bypass && host->chunkType == 5) {
                EXPECT_EQ(zanTIFFStreamDecodeSetBypassLibTiff(ctx), 1);
                EXPECT_EQ(zanTIFFStreamDecodeSetBypassLibTiff(ctx), 1) << "already chosen";
                EXPECT_EQ(zanTIFFStreamDecodeSetNoDecompression(ctx), 0);
            } else if (choice == Choice::Bypass) {
                // Any other chunk type refuses the bypass.
                EXPECT_EQ(zanTIFFStreamDecodeSetBypassLibTiff(ctx), 0) << "not a JPEG chunk";
            }
            out.rawChunkSize = host->rawChunkSize;
        }
        if (status == ZAN_STREAM_CONTINUE && chunk.output) {
            const auto* data = static_cast<const uint8_t*>(chunk.output);
            // In the no-decompression mode the output is rawSize bytes of the stored chunk, not
            // rows.
            if (host->streamMode == ZAN_STREAM_NO_DECOMPRESSION) {
                out.raw.emplace_back(data, data + chunk.rawSize);
            } else {
                // A non-zero bandValue is the row stride. When it is 0, the stride is bandWidth
                // times the output samples per pixel.
                const uint32_t stride = chunk.bandValue ? chunk.bandValue : chunk.bandWidth * host->outputSamplesPerPixel;
                for (uint32_t r = 0; r < chunk.bandRows; ++r) out.rows.emplace_back(data + r * stride, data + (r + 1) * stride);
                // Once rows have come, the raw mode can no longer be chosen. The bypass call
                // answers 1 only if the bypass is already the mode.
                EXPECT_EQ(zanTIFFStreamDecodeSetNoDecompression(ctx), 0);
                EXPECT_EQ(zanTIFFStreamDecodeSetBypassLibTiff(ctx), host->streamMode == ZAN_STREAM_BYPASS);
            }
        }
        // Statuses 5 and 6 end the loop like an error. In these tests 5 ends a complete decode and
        // 6 input that stopped early.
        if (status == ZAN_STREAM_ERROR || status == ZAN_STREAM_STATUS_5 || status == ZAN_STREAM_STATUS_6) {
            out.last = status;
            break;
        }
    }
    out.errors = host.Errors();
    // Codec messages are added after the host's, so Holds finds messages from both.
    for (const CodecMessage& m : host.codecErrors) out.errors.push_back(m.text);
    // Ending must succeed whatever the decode's outcome, and must clear the job's decoder.
    EXPECT_EQ(zanTIFFStreamDecodeEnd(ctx), 1);
    EXPECT_EQ(host->streamDecoder, nullptr);
    return out;
}

// The scanline reader's 16-bit rows of the first page, or none if it fails.
std::vector<Bytes> ReaderRows(const Bytes& tiff) {
    // The reader is asked for 16-bit output and page 1, the same settings StreamDecode gives the
    // decoder by default.
    ReadJob job(tiff);
    job->outputBitsPerSample = 16;
    job->pageNumber = 1;
    std::vector<Bytes> rows;
    if (job.GetInfo()) rows = job.ReadAll();
    // A partial read gives no rows at all, so callers treat the file as one the reader cannot read
    // and compare nothing.
    return rows.size() == job->imageHeight ? rows : std::vector<Bytes>{};
}

TEST(StreamDecode, CorpusFilesGiveTheReadersRows) {
    // Files the reader reads: its rows, the end and one description from any
    // split; other files end with a status or a message.
    int compared = 0;
    std::vector<std::string> differing;
    for (const CorpusFile& file : CorpusFiles()) {
        const Bytes tiff = ReadFileBytes(file.path);
        const std::vector<Bytes> want = ReaderRows(tiff);
        // Pieces of 1, 7 and 4096 bytes, then the whole file as one piece (0).
        for (uint32_t piece : {1u, 7u, 4096u, 0u}) {
            // One-byte pieces are skipped for files over 64 KiB.
            if (piece == 1 && tiff.size() > (64u << 10)) continue;
            const Streamed got = StreamDecode(tiff, piece);
            // Every file, readable or not, must end with status 5 or 6, or leave a message.
            EXPECT_TRUE(got.last == ZAN_STREAM_STATUS_5 || got.last == ZAN_STREAM_STATUS_6 || !got.errors.empty())
                << file.relpath << " ended with " << got.last << " and no message";
            // A file the reader reads must give its rows, end with 5 and be described once. The
            // first split that differs is recorded, and the file's other splits are skipped.
            if (!want.empty() && (got.rows != want || got.last != ZAN_STREAM_STATUS_5 || got.descriptions != 1)) {
                differing.push_back(file.relpath + " (pieces of " + std::to_string(piece) + ")");
                break;
            }
        }
        // Only files the reader read count as compared.
        compared += !want.empty();
    }
    EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
    // With a corpus present, more than 100 files must have been compared, so a corpus that
    // silently fails to load is caught.
    EXPECT_TRUE(CorpusDir().empty() || compared > 100) << compared;
}

TEST(StreamDecode, InputThatEndsEarlyEndsTheDecode) {
    // The rows that arrived, then 6 (or an error with its message).
    const Bytes tiff = OnePage(Page(40, 30, 1, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW, 1, 5));
    // Prefixes of 1 and 8 bytes, half the file and all but its last byte.
    for (size_t prefix : {size_t{1}, size_t{8}, tiff.size() / 2, tiff.size() - 1}) {
        SCOPED_TRACE(prefix);
        const Streamed got = StreamDecode(tiff, 4096, Choice::Decode, prefix);
        EXPECT_TRUE(got.last == ZAN_STREAM_STATUS_6 || (got.last == ZAN_STREAM_ERROR && !got.errors.empty()));
        // The directory comes last in the file, so no prefix describes the page and no rows can
        // come.
        EXPECT_TRUE(got.rows.empty()) << "libtiff writes the directory last";
    }
    // Data that arrived but does not decode: its rows before, then an error.
    const PageLayout lzw = Page(24, 16, 1, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 4);
    const std::vector<Bytes> rows = WantRows(lzw);
    // The result is the same whether the file arrives whole or in 100-byte pieces.
    for (uint32_t piece : {0u, 100u}) {
        const Streamed got = StreamDecode(WithGarbageStrip(OnePage(lzw), 2), piece);
        EXPECT_EQ(got.last, ZAN_STREAM_ERROR);
        EXPECT_FALSE(got.errors.empty());
        EXPECT_EQ(got.rows, std::vector<Bytes>(rows.begin(), rows.begin() + 8));
    }
    // Directory first: the rows whose strips arrived come out.
    const Bytes directoryFirst = ReadFileBytes(CorpusDir() + "/imagecodecs/gray.u1.tif");
    if (directoryFirst.empty()) GTEST_SKIP() << "no corpus";
    const std::vector<Bytes> want = ReaderRows(directoryFirst);
    // Half the file in 7-byte pieces must give some rows, but fewer than the reader's. Those rows
    // must be the first of the reader's, in order.
    const Streamed half = StreamDecode(directoryFirst, 7, Choice::Decode, directoryFirst.size() / 2);
    EXPECT_EQ(half.last, ZAN_STREAM_STATUS_6);
    ASSERT_FALSE(half.rows.empty());
    EXPECT_LT(half.rows.size(), want.size());
    EXPECT_TRUE(std::equal(half.rows.begin(), half.rows.end(), want.begin()));
}

TEST(StreamDecode, CallsOutOfOrderAreRefused) {
    // No decoder; "needs more"; not a TIFF: an error that sticks; the host's
    // teardown ends a decoder left running.
    TestHost host;
    StreamChunk chunk{};
    // Without zanTIFFStreamDecodeInit, every decoder call is refused.
    EXPECT_EQ(zanTIFFStreamDecode(host.ctx(), &chunk), ZAN_STREAM_ERROR);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"The stream decoder has not been started."});
    uint32_t answer = 7;
    // The one-chunk query fails and writes 0 over the 7 it was given.
    EXPECT_EQ(zanTIFFStreamDecodeIsOneChunkTIFF(host.ctx(), &answer), 0);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(zanTIFFStreamDecodeSetNoDecompression(host.ctx()), 0);
    EXPECT_EQ(zanTIFFStreamDecodeSetBypassLibTiff(host.ctx()), 0);
    ASSERT_EQ(zanTIFFStreamDecodeInit(host.ctx(), nullptr), 2);
    const Bytes tiff = MakeTiff(FileLayout{});
    chunk.input = tiff.data();
    // Five bytes are too few to describe anything. The decoder takes all five, gives no output and
    // advances the input pointer past them.
    chunk.inputLength = 5;
    EXPECT_EQ(zanTIFFStreamDecode(host.ctx(), &chunk), ZAN_STREAM_CONTINUE);
    EXPECT_EQ(std::tuple(chunk.output, chunk.inputConsumed, chunk.inputLength, chunk.input),
              std::tuple(nullptr, 5u, 0u, tiff.data() + 5));
    // A second host, so that garbage input does not disturb the first decoder.
    TestHost other;
    ASSERT_EQ(zanTIFFStreamDecodeInit(other.ctx(), nullptr), 2);
    const Bytes garbage(64, 'x');
    StreamChunk bad{garbage.data(), 64, 0, nullptr, 0, 0, 0, 0, 0};
    EXPECT_EQ(zanTIFFStreamDecode(other.ctx(), &bad), ZAN_STREAM_ERROR);
    EXPECT_FALSE(other.codecErrors.empty());
    // After the garbage, a second call with the same input still gives an error, so the error
    // sticks.
    EXPECT_EQ(zanTIFFStreamDecode(other.ctx(), &bad), ZAN_STREAM_ERROR);
    zanTIFFStreamDecodeEnd(other.ctx());
    // The first host's decoder was never ended. zanDestroyTIFF must end it.
    zanDestroyTIFF(host.ctx());
    EXPECT_EQ(host->streamDecoder, nullptr);
}

TEST(StreamDecode, ADecodeAndAPageReadDoNotShareAJob) {
    // While a decoder forms bands (of a palette page, in the reader's work
    // line) the job's reading and writing calls are refused and the decode
    // goes on; a job reading a page refuses a decoder and reads on.
    const Bytes tiff =
        OnePage(Palette(Page(16, 8, 1, PHOTOMETRIC_PALETTE, 8, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 2), 85));
    const std::vector<Bytes> want = ReaderRows(tiff);
    TestHost host;
    ASSERT_EQ(zanTIFFStreamDecodeInit(host.ctx(), nullptr), 2);
    StreamChunk chunk{tiff.data(), static_cast<uint32_t>(tiff.size()), 0, nullptr, 0, 0, 0, 0, 0};
    // The whole file in one chunk: the first call describes the page and the second gives the
    // first band.
    ASSERT_EQ(zanTIFFStreamDecode(host.ctx(), &chunk), ZAN_STREAM_PAGE_DESCRIBED);
    ASSERT_EQ(zanTIFFStreamDecode(host.ctx(), &chunk), ZAN_STREAM_CONTINUE);
    ASSERT_NE(chunk.output, nullptr);
    std::vector<Bytes> rows;
    auto take = [&] {
        for (uint32_t r = 0; chunk.output && r < chunk.bandRows; ++r) {
            // Here bandValue is taken as the row stride and as each row's length.
            const auto* data = static_cast<const uint8_t*>(chunk.output) + r * chunk.bandValue;
            rows.emplace_back(data, data + chunk.bandValue);
        }
    };
    take();
    Bytes line(4096);
    uint32_t direct = 0;
    // The job's fields are set as a writer would set them, and width and height are changed. Each
    // reading and writing call must still be refused with the stream-decode message.
    host->outputCompression = 1;
    host->outputColorSpace = 2;
    host->imageWidth = host->imageHeight = 4;
    EXPECT_EQ(zanTIFFGetInfo(host.ctx()), 0);
    EXPECT_EQ(zanTIFFToFrameBuffer(host.ctx(), &direct), 0);
    EXPECT_EQ(zanTIFFReadNextScanLine(host.ctx(), line.data(), 4096), 0u);
    EXPECT_EQ(zanTIFFWriteNextScanLine(host.ctx(), line.data(), 4096), 0u);
    EXPECT_EQ(host.Errors(), std::vector<std::string>(
                                 4, "A stream decode is in progress in this job: end it with zanTIFFStreamDecodeEnd first."));
    // The page's 16x8 size is restored before decoding resumes.
    host->imageWidth = 16;
    host->imageHeight = 8;
    int status = ZAN_STREAM_CONTINUE;
    while (status == ZAN_STREAM_CONTINUE) {
        status = zanTIFFStreamDecode(host.ctx(), &chunk);
        take();
    }
    EXPECT_EQ(status, ZAN_STREAM_STATUS_5);
    // Despite the four refused calls between bands, the decode finishes with the reader's rows.
    EXPECT_TRUE(rows == want);
    zanTIFFStreamDecodeEnd(host.ctx());

    ReadJob reading(tiff);
    ASSERT_EQ(reading.GetInfo(), 1);
    // In a job that has described a page, starting a decoder is refused, and no decoder is left
    // behind.
    EXPECT_EQ(zanTIFFStreamDecodeInit(reading.ctx(), nullptr), 0);
    EXPECT_EQ(reading.Errors(),
              std::vector<std::string>{"A page is being read in this job: end the job with zanDestroyTIFF first."});
    EXPECT_EQ(reading->streamDecoder, nullptr);
    // The refused decoder leaves the description intact, so the job still reads the reader's rows.
    EXPECT_TRUE(reading.ReadAll() == want);
}

TEST(StreamDecode, AnySplitGivesTheReadersRowsAndOneChunkPagesTheirChunk) {
    // From any pieces: the reader's rows, one description, the mode and
    // chunk type. A one-chunk page raw as stored, in pieces of the size asked
    // for; a JPEG chunk through libjpeg as libjpeg decodes it.
    const struct Case { const char* what; Bytes tiff; uint32_t mode = ZAN_STREAM_DESCRIBED, type = 0; } cases[] = {
        {"RGB LZW, directory last", OnePage(Page(37, 29, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW))},
        {"4-bit palette", OnePage(Palette(Page(37, 29, 1, PHOTOMETRIC_PALETTE, 4, COMPRESSION_LZW), 1361))},
        {"tiled", OnePage(Tiled(Page(37, 29, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW)))},
        {"16-bit Deflate", OnePage(Page(37, 29, 3, PHOTOMETRIC_RGB, 16, COMPRESSION_ADOBE_DEFLATE))},
        {"separate planes", OnePage(Page(37, 29, 3, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, PLANARCONFIG_SEPARATE))},
        {"JPEG, three strips", MakeJpegTiff({})},
        {"JPEG with JPEGTables, one strip", MakeJpegTiff({.rowsPerStrip = 48})},
        {"JPEG, one strip", MakeJpegTiff({.rowsPerStrip = 48, .tables = false}), ZAN_STREAM_ONE_CHUNK, 5},
        {"grey JPEG, one strip", MakeJpegTiff({.rowsPerStrip = 48, .components = 1, .h = 1, .v = 1, .tables = false}),
         ZAN_STREAM_ONE_CHUNK, 5},
        {"Group 4, one strip", G4Page(32, 32), ZAN_STREAM_ONE_CHUNK, 4},
        {"Group 4, one tile", G4Page(32, 32, PHOTOMETRIC_MINISWHITE, 0, 32), ZAN_STREAM_ONE_CHUNK, 4},
        {"Group 4, two strips", G4Page(32, 32, PHOTOMETRIC_MINISWHITE, 16)},
    };
    for (const Case& c : cases) {
        const std::vector<Bytes> want = ReaderRows(c.tiff);
        ASSERT_FALSE(want.empty()) << c.what;
        for (uint32_t piece : {1u, 7u, 100u, 4096u, 0u}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", pieces of " << piece);
            const Streamed plain = StreamDecode(c.tiff, piece);
            const ConversionContext& d = plain.described;
            // Every split must end with 5 after one description. The mode, chunk type and line
            // size at the description are checked, with the line size equal to the reader's row
            // length.
            EXPECT_EQ(std::tuple(plain.last, plain.descriptions, d.streamMode, d.chunkType, d.lineBytes),
                      std::tuple(ZAN_STREAM_STATUS_5, 1, c.mode, c.type, want[0].size()))
                << ::testing::PrintToString(plain.errors);
            EXPECT_TRUE(plain.rows == want);
        }
        SCOPED_TRACE(c.what);
        // Raw delivery and the bypass are tried only on one-chunk pages.
        if (c.type == 0) continue;
        const Bytes chunk = RawChunk(c.tiff);
        for (uint32_t piece : {0u, 5u}) {
            const Streamed raw = StreamDecode(c.tiff, 100, Choice::Raw, 0, piece);
            EXPECT_EQ(std::tuple(raw.last, raw.rawChunkSize, raw.raw.size()),
                      std::tuple(ZAN_STREAM_STATUS_5, chunk.size(), piece ? (chunk.size() + piece - 1) / piece : 1u));
            Bytes joined;
            for (const Bytes& p : raw.raw) {
                // No piece is longer than asked for, and joined in order the pieces must equal the
                // chunk as stored.
                EXPECT_LE(p.size(), piece ? piece : chunk.size());
                joined.insert(joined.end(), p.begin(), p.end());
            }
            EXPECT_EQ(joined, chunk);
        }
        const Streamed bypass = StreamDecode(c.tiff, 100, Choice::Bypass);
        EXPECT_EQ(bypass.last, ZAN_STREAM_STATUS_5) << ::testing::PrintToString(bypass.errors);
        Bytes rows;
        for (const Bytes& r : bypass.rows) rows.insert(rows.end(), r.begin(), r.end());
        // A JPEG chunk bypassed to libjpeg must give libjpeg's own decode. For Group 4 the bypass
        // is refused, and the decode gives the reader's rows.
        if (c.type == 5) {
            EXPECT_EQ(bypass.rawChunkSize, chunk.size());
            EXPECT_EQ(rows, DecodeJpeg(chunk, false, true).pixels);
        } else {
            EXPECT_TRUE(bypass.rows == want);
        }
    }
}

TEST(StreamDecode, PagesWhoseRowsCannotBeSizedAreRefusedFirst) {
    // A row beyond the decoder's limit; one-strip JPEG pages whose 64 x 48
    // stream does not match them, through libjpeg's way.
    const auto jpegPage = [jpeg = MakeJpeg({})](uint32_t side) {
        return BuildTiff({{.entries = OneStripTags(side, side, 3, 8, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR), .strips = {jpeg}}});
    };
    const struct Case { Bytes tiff; Choice choice; std::string message; } cases[] = {
        {HugePage(1200u << 20, 1, 1, 8, 1300u << 10), Choice::Decode, "A row of the page is larger than 1 GiB."},
        {jpegPage(8), Choice::Bypass, "The JPEG data is 64x48 pixels, the page 8x8."},
        {jpegPage(100), Choice::Bypass, "The JPEG data is 64x48 pixels, the page 100x100."},
    };
    for (const Case& c : cases) {
        // Each page is refused before any row, with an error status and a message prefixed
        // "TIFFStreamDecode:".
        const Streamed got = StreamDecode(c.tiff, 0, c.choice);
        EXPECT_EQ(std::tuple(got.last, got.rows.size()), std::tuple(ZAN_STREAM_ERROR, 0u));
        EXPECT_TRUE(got.Holds("TIFFStreamDecode:" + c.message)) << ::testing::PrintToString(got.errors);
    }
}

TEST(StreamDecode, InksAreStretchedFromTheDotRange) {
    // CMYK spread from DotRange to 0..255; 16-bit pages delivered in 8 bits
    // by their range (0..65535 without one) in byte units.
    const Bytes inks = {16, 235, 126, 100, 0, 255, 101, 50}, stretched = {0, 255, 128, 97, 0, 255, 98, 39};
    Bytes wide;
    // Each 16-bit sample is 0x80 in its low byte and the ink in its high byte.
    for (uint8_t ink : inks) wide.insert(wide.end(), {0x80, ink});  // little-endian: the ink is the high byte
    const struct Case { uint16_t bits; std::vector<uint16_t> range; Bytes want; } cases[] = {
        {8, {0, 255}, inks},
        {8, {16, 235}, stretched},
        {8, {100, 100}, {0, 255, 255, 0, 0, 255, 255, 0}},      // equal bounds: a threshold
        {8, {200, 100}, {255, 0, 188, 255, 255, 0, 252, 255}},  // reversed: clamped
        {16, {}, inks},
        {16, {4096, 60160}, stretched},  // 16..235 in bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.range) + ", " + std::to_string(c.bits) + " bits");
        BuiltPage page{.entries = OneStripTags(2, 1, 4, c.bits, COMPRESSION_NONE, PHOTOMETRIC_SEPARATED),
                       .strips = {c.bits == 8 ? inks : wide}};
        // The range entry is added only when the case gives one. Without it, a 16-bit page is read
        // over 0..65535.
        if (!c.range.empty()) page.entries.push_back(ShortEntry(336, c.range));
        // 8-bit pages ask for 16 output bits and still come as one byte a sample, as the 8-byte
        // expected rows show. 16-bit pages are delivered in 8 bits.
        const Streamed got = StreamDecode(BuildTiff({page}), 0, Choice::Decode, 0, 0, c.bits == 8 ? 16 : 8);
        // The four-ink page is described as CMYK.
        EXPECT_EQ(got.described.colorSpace, static_cast<uint32_t>(ZAN_COLORSPACE_CMYK));
        EXPECT_EQ(got.rows, std::vector<Bytes>{c.want});
    }
}

TEST(StreamDecode, EveryAllocationCanFailCleanly) {
    // A decode that meets a failure ends with a message.
    const Bytes tiff = OnePage(Palette(Page(16, 8, 1, PHOTOMETRIC_PALETTE, 4), 999));
    FailEachAllocation([&](int n) {
        FailAllocation(n);
        // The page goes through the decoder in 50-byte pieces, with one allocation made to fail.
        const Streamed got = StreamDecode(tiff, 50);
        EXPECT_TRUE(got.last == ZAN_STREAM_STATUS_5 || !got.errors.empty());
        // A run counts as done only when the decode completed. Any other ending must leave a
        // message.
        return got.last == ZAN_STREAM_STATUS_5;
    });
}

}  // namespace

// Commands that write pages: encode (PNG files to a multi-page TIFF, through
// the scanline writer or the frame writer), copy (every page of a TIFF
// re-encoded through the reader and the writer, with metadata and EXIF), and
// wrap and wrap-g4 (a JPEG or Group 4 stream stored as a page unchanged).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "job.h"
#include "page_copy.h"
#include "png_reader.h"

namespace zantool {
namespace {

// Host compression codes by name.
const std::map<std::string, uint32_t> kCompressions = {
    {"none", ZAN_COMPRESSION_NONE}, {"packbits", ZAN_COMPRESSION_PACKBITS}, {"g3", ZAN_COMPRESSION_CCITT_G3},
    {"g4", ZAN_COMPRESSION_CCITT_G4}, {"jpeg", ZAN_COMPRESSION_JPEG},       {"lzw", ZAN_COMPRESSION_LZW},
    {"deflate", ZAN_COMPRESSION_DEFLATE}};

// The output's temporary file as a job's file destination, reopened by the
// module (and read back when pages are added to it).
void UseFileDestination(Job& job, const OutputFile& out, bool append) {
    job->destKind = ZAN_DEST_FILE;
    // destPath points into the string held by out, so out must outlive every use of the job's
    // destination.
    job->destPath = out.path().c_str();
    // No stream is handed over, so the module opens destPath itself; CloseDestination later closes
    // whatever stream it left in destFp.
    job->destFp = nullptr;
    job->appendPages = append ? 1 : 0;
}

// After the job: the module leaves the reopened stream to the host. False
// when the stream could not be written to its end.
bool CloseDestination(Job& job) {
    bool written = true;
    // A job whose stream was never opened, or was already released, counts as written; otherwise
    // only a successful fclose does.
    if (job->destFp) written = std::fclose(job->destFp) == 0;
    job->destFp = nullptr;
    return written;
}

// Writes one PNG as the next page of a job shared by all pages: the page fields are set again for
// each image, each row is handed over at its rowBytes offset, and zanTIFFNextImage ends the page
// so the next call starts a new one.
bool EncodeLines(Job& job, PngImage& image, uint32_t compression) {
    job->outputColorSpace = image.colorSpace;
    job->imageWidth = image.width;
    job->imageHeight = image.height;
    // A 16-bit image keeps 16 bits a sample; any other depth is recorded as 8.
    job->bitsPerSample = image.bitsPerSample == 16 ? 16 : 8;
    job->outputBitsPerSample = job->bitsPerSample;
    job->outputCompression = compression;
    for (uint32_t y = 0; y < image.height; ++y)
        if (!zanTIFFWriteNextScanLine(job.get(), image.pixels.data() + y * image.rowBytes,
                                      static_cast<uint32_t>(image.rowBytes)))
            return false;
    // Any nonzero result counts as success; a failing row returns before the page is ended.
    return zanTIFFNextImage(job.get()) != 0;
}

// One frame as a page of its own job (the frame writer closes its codec
// object), appended after the first page.
bool EncodeFrame(const OutputFile& out, const std::string& name, PngImage& image, bool append, float dpi) {
    // Each frame gets a fresh job, so nothing from an earlier page's settings carries over.
    Job job;
    job.About(name);
    UseFileDestination(job, out, append);
    job->colorSpace = image.colorSpace;
    job->frameWidth = image.width;
    job->frameHeight = image.height;
    // The input depth is passed as read except that 16 stays 16, while the output is 16 or 8; for
    // example, a 4-bit image is read as 4 bits and written as 8.
    job->bitsPerSample = image.bitsPerSample == 16 ? 16 : image.bitsPerSample;
    job->outputBitsPerSample = image.bitsPerSample == 16 ? 16 : 8;
    job->outputXResolution = job->outputYResolution = dpi;
    job->frameData = image.pixels.data();
    job->frameBufferSize = static_cast<uint32_t>(image.pixels.size());
    const int written = zanFrameBufferToTIFF(job.get());
    job->frameData = nullptr;  // the image's own memory, not the job's
    // The destination is closed before the frame writer's result is checked, so the stream is
    // released even when the frame failed.
    return CloseDestination(job) && written != 0;
}

// The map's keys in sorted order, used as the only accepted values of each -c option.
std::vector<std::string> CompressionNames() {
    std::vector<std::string> names;
    for (const auto& entry : kCompressions) names.push_back(entry.first);
    return names;
}

// A single instance is filled by whichever subcommand is parsed; encode reads compression (lzw
// unless given), copy reads copyCompression, where empty means keep each page's source compression
// when the writer has it.
struct WriteArguments {
    std::vector<std::string> inputs;
    std::string input, output, compression = "lzw";
    bool predictor = false, frame = false, append = false, whiteIsZero = false;
    float dpi = 0;
    uint32_t width = 0, height = 0;
    std::string copyCompression;
};

// The stream file as the job's source, from its first byte.
void UseStreamSource(Job& job, const InputFile& source) {
    job->sourceKind = ZAN_SOURCE_FILE;
    // The stream stays owned by source; the job only borrows it and reads from offset zero.
    job->sourceFp = source.get();
    job->sourceBaseOffset = 0;
}

// A JPEG file as a page of its own, its stream unchanged; a stream TIFF
// cannot hold as it is is refused with the module's reason, never
// re-encoded, and no output is left.
int Wrap(const WriteArguments& args) {
    OutputFile out;
    InputFile source;
    if (!out.Prepare(args.output, {args.input}, args.append) || !source.Open(args.input)) return 1;
    Job job;
    job.About(source.name());
    UseStreamSource(job, source);
    UseFileDestination(job, out, args.append);
    job->outputXResolution = job->outputYResolution = args.dpi;
    // Starts at 1; after a successful call, a cleared value means the stream could not be stored
    // unchanged.
    uint32_t direct = 1;
    const int result = zanJPEGToTIFF(job.get(), &direct);
    // Closed before the result is judged, so the stream is released on the refusal path as well.
    const bool closed = CloseDestination(job);
    if (result && !direct) {
        // The last trace the job collected is taken as the module's reason.
        const std::string why = job.traces().empty() ? "no reason given" : job.traces().back();
        std::fprintf(stderr, "zantiff: %s cannot be stored without re-encoding (%s)\n", source.name().c_str(),
                     why.c_str());
        // Returning before Commit leaves no output, and status 2 sets a refusal apart from an
        // ordinary failure (1).
        return 2;
    }
    // The output is committed only after the page was written and its stream closed without error.
    if (!result || !closed || !out.Commit()) return 1;
    // With "-" the TIFF itself goes to standard output, so the summary is printed only for a named
    // file.
    if (args.output != "-")
        std::printf("%ux%u JPEG stored as a page of %s\n", job->outputWidth, job->outputHeight, args.output.c_str());
    return 0;
}

// A bare Group 4 stream of the given size as a page of its own.
int WrapG4(const WriteArguments& args) {
    OutputFile out;
    InputFile source;
    if (!out.Prepare(args.output, {args.input}, args.append) || !source.Open(args.input)) return 1;
    Job job;
    job.About(source.name());
    UseStreamSource(job, source);
    UseFileDestination(job, out, args.append);
    // Both sizes are required and checked to be positive by the command line.
    job->imageWidth = args.width;
    job->imageHeight = args.height;
    job->whiteIsZero = args.whiteIsZero ? 1 : 0;
    job->outputXResolution = job->outputYResolution = args.dpi;
    const int result = zanG4ToTIFF(job.get());
    // CloseDestination always runs first; Commit runs only when the close and the write both
    // succeeded.
    return CloseDestination(job) && result && out.Commit() ? 0 : 1;
}

int Encode(const WriteArguments& args) {
    OutputFile out;
    if (!out.Prepare(args.output, args.inputs)) return 1;
    // at() finds the name, since the option accepts only map keys and its default, lzw, is one.
    const uint32_t compression = kCompressions.at(args.compression);
    Progress progress("encode: page");
    // Frame mode writes the first image as a new file and appends every later one (i > 0) to it;
    // any failure returns before Commit.
    if (args.frame) {
        for (size_t i = 0; i < args.inputs.size(); ++i) {
            PngImage image;
            if (!ReadPng(args.inputs[i], &image) || !EncodeFrame(out, args.inputs[i], image, i > 0, args.dpi)) return 1;
            progress.Update(static_cast<unsigned>(i + 1), static_cast<unsigned>(args.inputs.size()));
        }
        return out.Commit() ? 0 : 1;
    }
    // Scanline mode keeps one job open for all pages, so its destination is never in append mode.
    Job job;
    UseFileDestination(job, out, false);
    // 2 selects the horizontal predictor; 0 leaves it off.
    job->lzwPredictor = args.predictor ? 2 : 0;
    job->outputXResolution = job->outputYResolution = args.dpi;
    bool ok = true;
    // Stops after the first page that fails to read or write; progress is still updated for that
    // page.
    for (size_t i = 0; i < args.inputs.size() && ok; ++i) {
        PngImage image;
        job.About(args.inputs[i]);
        ok = ReadPng(args.inputs[i], &image) && EncodeLines(job, image, compression);
        progress.Update(static_cast<unsigned>(i + 1), static_cast<unsigned>(args.inputs.size()));
    }
    // The module finishes the file before the host closes the stream, and this runs whether or not
    // every page succeeded.
    zanDestroyTIFF(job.get());
    return CloseDestination(job) && ok && out.Commit() ? 0 : 1;
}

// The compression the copy gives a page when it cannot keep the source's,
// said once for each kind of change.
class CompressionNotes {
public:
    // Prints only for a change of compression whose (source, written) pair has not been printed;
    // for example, a first jpeg-to-lzw page prints with the note about later pages, a second such
    // page prints nothing, and a later g3-to-g4 page prints without the note.
    void Note(const std::string& file, uint32_t page, uint32_t source, uint32_t written) {
        const std::pair<uint32_t, uint32_t> change{source, written};
        if (source == written || std::find(said_.begin(), said_.end(), change) != said_.end()) return;
        said_.push_back(change);
        std::fprintf(stderr, "zantiff: %s, page %u: the writer has no %s compression for this page; written as %s%s\n",
                     file.c_str(), page, CompressionName(source), CompressionName(written),
                     said_.size() == 1 ? " (so are later pages like it)" : "");
    }

private:
    // Pairs already printed, in the order seen, searched one by one.
    std::vector<std::pair<uint32_t, uint32_t>> said_;
};

int Copy(const WriteArguments& args) {
    OutputFile out;
    if (!out.Prepare(args.output, {args.input})) return 1;
    InputFile in;
    if (!in.Open(args.input)) return 1;
    CopyOptions options;
    // Without -c the compression in options is left as CopyOptions sets it.
    if (!args.copyCompression.empty()) options.compression = kCompressions.at(args.copyCompression);
    options.lzwPredictor = args.predictor ? 2 : 0;
    Job job;
    UseFileDestination(job, out, false);
    CompressionNotes notes;
    // Called as each page starts: messages from the job are tagged with the page, and a
    // compression change is reported only when no compression was asked for.
    options.pageStarts = [&](uint32_t page, uint32_t source, uint32_t written) {
        job.About(in.name(), static_cast<int>(page));
        if (args.copyCompression.empty()) notes.Note(in.name(), page, source, written);
    };
    bool failed = false;
    Progress progress("copy: page");
    // CopyPages returns the page count and sets failed itself; the lambda only passes its counts
    // on to the progress display.
    const uint32_t pages = CopyPages(in.get(), job.get(), options, &failed,
                                     [&progress](uint32_t done, uint32_t total) { progress.Update(done, total); });
    zanDestroyTIFF(job.get());
    // Any failed page leaves the output uncommitted.
    if (!CloseDestination(job) || failed || !out.Commit()) return 1;
    if (args.output != "-") std::printf("%u page(s) copied\n", pages);
    return 0;
}

}  // namespace

void AddWriteCommands(CLI::App& app, int& status) {
    // Static because the callbacks read it after this function returns, once the command line is
    // parsed.
    static WriteArguments args;
    auto* encode = app.add_subcommand("encode", "Write PNG images as the pages of a TIFF file");
    encode->add_option("IN", args.inputs, "PNG files, one page each (-: standard input)")->required();
    encode->add_option("-o,--output", args.output, "TIFF file to write (-: standard output)")->required();
    encode->add_option("-c,--compression", args.compression, "none, packbits, g3, g4, jpeg, lzw or deflate")
        ->check(CLI::IsMember(CompressionNames()));
    encode->add_flag("--predictor", args.predictor, "horizontal predictor for LZW");
    encode->add_option("--dpi", args.dpi, "resolution in pixels per inch");
    encode->add_flag("--frame", args.frame, "write each image in one call through the frame writer");
    // status is captured by reference, so the caller's variable must outlive parsing.
    encode->callback([&status] { status = Encode(args); });

    auto* copy = app.add_subcommand("copy", "Re-encode every page of a TIFF file, with its metadata and EXIF");
    copy->add_option("IN", args.input, "TIFF file (-: standard input)")->required();
    copy->add_option("-o,--output", args.output, "TIFF file to write (-: standard output)")->required();
    copy->add_option("-c,--compression", args.copyCompression,
                     "as for encode; default: the source's where the writer has it (bilevel pages: none, g3 or g4), "
                     "else g4 for bilevel pages and lzw for others (said on standard error)")
        ->check(CLI::IsMember(CompressionNames()));
    copy->add_flag("--predictor", args.predictor, "horizontal predictor for LZW");
    copy->callback([&status] { status = Copy(args); });

    auto* wrap = app.add_subcommand("wrap", "Store a JPEG file as a TIFF page without re-encoding it");
    wrap->add_option("IN", args.input, "JPEG file (-: standard input)")->required();
    wrap->add_option("-o,--output", args.output, "TIFF file to write (-: standard output)")->required();
    wrap->add_flag("--append", args.append, "add the page to the TIFF file instead of replacing it");
    wrap->add_option("--dpi", args.dpi, "resolution in pixels per inch; default: the JPEG's own");
    // Matches the 2 returned by Wrap when the JPEG is refused.
    wrap->footer("Exit status 2: the JPEG's layout cannot be stored as it is (the reason is printed).");
    wrap->callback([&status] { status = Wrap(args); });

    auto* wrapG4 = app.add_subcommand("wrap-g4", "Store a bare CCITT Group 4 stream as a TIFF page");
    wrapG4->add_option("IN", args.input, "Group 4 (T.6) data (-: standard input)")->required();
    // PositiveNumber rejects zero and negative sizes before WrapG4 runs.
    wrapG4->add_option("--width", args.width, "pixels a row")->required()->check(CLI::PositiveNumber);
    wrapG4->add_option("--height", args.height, "rows")->required()->check(CLI::PositiveNumber);
    wrapG4->add_flag("--white-is-zero", args.whiteIsZero, "0 bits are white (PhotometricInterpretation 0)");
    wrapG4->add_option("-o,--output", args.output, "TIFF file to write (-: standard output)")->required();
    wrapG4->add_flag("--append", args.append, "add the page to the TIFF file instead of replacing it");
    wrapG4->add_option("--dpi", args.dpi, "resolution in pixels per inch");
    // No compression option here: the Group 4 data is stored as given.
    wrapG4->callback([&status] { status = WrapG4(args); });
}

}  // namespace zantool

// Files of many pages, one job a page: every page of a 1000-page file read
// (described and its lines read) by a job of its own, and 1000 pages appended
// one call each, against libtiff doing the same one open a page. And jobs in
// parallel threads: the same 64 reading jobs on 1 and on 2 threads.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "frame/page_index.h"

namespace {

constexpr uint32_t kPages = 1000;

const std::string& ThousandPages() {
    static const std::string path =
        zanbench::WriteTemporary(zanbench::GeneratedTiff(kPages, 64, 16, COMPRESSION_LZW), "thousand-pages.tif");
    return path;
}

// Page `page` (from 1) of the open file read by a job of its own.
void ReadPageInAJob(benchmark::State& state, FILE* file, int32_t page, zanbench::Bytes& line) {
    ConversionContext ctx;
    zanbench::InitFileJob(&ctx, file);
    ctx.pageNumber = page;
    if (!zanTIFFGetInfo(&ctx)) state.SkipWithError("description failed");
    zanbench::ReadRowsAndRelease(state, &ctx, line, ctx.imageHeight);
}

void Module_EachPageOneJobEach(benchmark::State& state) {
    FILE* file = std::fopen(ThousandPages().c_str(), "rb");
    zanbench::Bytes line(1 << 12);
    for (auto _ : state)
        for (uint32_t page = 1; page <= kPages; ++page) ReadPageInAJob(state, file, static_cast<int32_t>(page), line);
    std::fclose(file);
}

// libtiff's way to a page of a file it opens: TIFFSetDirectory.
void Libtiff_EachPageOneJobEach(benchmark::State& state) {
    zanbench::Bytes row(1 << 12);
    for (auto _ : state)
        for (uint32_t page = 0; page < kPages; ++page) {
            TIFF* tif = TIFFOpen(ThousandPages().c_str(), "rm");
            if (!tif || !TIFFSetDirectory(tif, static_cast<tdir_t>(page))) state.SkipWithError("no page");
            uint32_t height = 0;
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
            for (uint32_t y = 0; y < height; ++y) TIFFReadScanline(tif, row.data(), y, 0);
            TIFFClose(tif);
        }
}

// 1000 one-page files appended to a one-page file, a call each.
const std::string& OnePage() {
    static const std::string path =
        zanbench::WriteTemporary(zanbench::GeneratedTiff(1, 64, 16, COMPRESSION_LZW), "one-page.tif");
    return path;
}

void Module_AppendPagesOneCallEach(benchmark::State& state) {
    const std::string dest = zanbench::WriteTemporary({}, "appended.tif");
    for (auto _ : state) {
        state.PauseTiming();
        zanbench::WriteTemporary(zanbench::GeneratedTiff(1, 64, 16, COMPRESSION_LZW), "appended.tif");
        state.ResumeTiming();
        for (uint32_t page = 0; page < kPages; ++page) {
            FILE* source = std::fopen(OnePage().c_str(), "rb");
            FILE* out = std::fopen(dest.c_str(), "r+b");
            ConversionContext ctx;
            zanbench::InitFileJob(&ctx, source, out);
            if (!zanConcatenateTIFF(&ctx)) state.SkipWithError("append failed");
            zanDestroyTIFF(&ctx);
            std::fclose(source);
            std::fclose(out);
        }
    }
}

// libtiff appends a page by opening the file in mode "a" (which walks the
// chain to its end) and writing the page's directory.
void Libtiff_AppendPagesOneCallEach(benchmark::State& state) {
    const std::string dest = zanbench::WriteTemporary({}, "appended-libtiff.tif");
    zanbench::Bytes strip(64 * 16, 0x40);
    for (auto _ : state) {
        state.PauseTiming();
        zanbench::WriteTemporary(zanbench::GeneratedTiff(1, 64, 16, COMPRESSION_LZW), "appended-libtiff.tif");
        state.ResumeTiming();
        for (uint32_t page = 0; page < kPages; ++page) {
            TIFF* in = TIFFOpen(OnePage().c_str(), "rm");
            TIFF* out = TIFFOpen(dest.c_str(), "a");
            if (!in || !out) state.SkipWithError("open failed");
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 64);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, 16);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            tmsize_t size = TIFFReadRawStrip(in, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
            TIFFWriteRawStrip(out, 0, strip.data(), size);
            TIFFClose(in);
            TIFFClose(out);
        }
    }
}

// The same 64 jobs (each reads every page of a 20-page file) on `threads`
// threads.
void ReadJobsOnThreads(benchmark::State& state, int threads) {
    static const std::string path =
        zanbench::WriteTemporary(zanbench::GeneratedTiff(20, 256, 64, COMPRESSION_LZW), "twenty-pages.tif");
    constexpr int kJobs = 64;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                zanbench::Bytes line(1 << 12);
                for (int job = t; job < kJobs; job += threads) {
                    FILE* file = std::fopen(path.c_str(), "rb");
                    for (int32_t page = 1; page <= 20; ++page) ReadPageInAJob(state, file, page, line);
                    std::fclose(file);
                }
            });
        for (std::thread& worker : workers) worker.join();
    }
}

void OneThread_JobsInThreads(benchmark::State& state) { ReadJobsOnThreads(state, 1); }
void Module_JobsInThreads(benchmark::State& state) { ReadJobsOnThreads(state, 2); }

BENCHMARK(Module_EachPageOneJobEach)->Unit(benchmark::kMillisecond);
BENCHMARK(Libtiff_EachPageOneJobEach)->Unit(benchmark::kMillisecond);
BENCHMARK(Module_AppendPagesOneCallEach)->Unit(benchmark::kMillisecond);
BENCHMARK(Libtiff_AppendPagesOneCallEach)->Unit(benchmark::kMillisecond);
BENCHMARK(Module_JobsInThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneThread_JobsInThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

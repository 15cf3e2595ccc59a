// zanConcatenateTIFF: appends every page of the source TIFF file to the
// destination TIFF file, in the destination's byte order, without decoding.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/page_index.h"
#include "pageops/container_walker.h"
#include "pageops/page_files.h"
#include "pivlo/pivlo.h"
#include "zantiff/zantiff.h"

namespace zan {
namespace {

// Reads both headers; reports and returns false when either is no TIFF.
bool ReadHeaders(ConversionContext* ctx, PageFile& source, PageFile& dest) {
    static const char kBadIdentifier[] = "Error in second 2 bytes (TIFF id).\n";
    switch (source.ReadHeader(ctx)) {
    case HeaderResult::NotTiff: return ReportError(ctx, "Source is not TIFF.");
    case HeaderResult::BadIdentifier: return ReportError(ctx, kBadIdentifier);
    case HeaderResult::Ok: break;
    }
    switch (dest.ReadHeader(ctx)) {
    case HeaderResult::NotTiff: return ReportError(ctx, "Destination is not TIFF.");
    case HeaderResult::BadIdentifier: return ReportError(ctx, kBadIdentifier);
    case HeaderResult::Ok: break;
    }
    return true;
}

// Writes 12 bytes at the destination's end to learn that it takes writes;
// the first appended directory covers them.
bool WriteTestAtEnd(PositionedFile& dest, uint64_t end) {
    static const unsigned char kTest[12] = {0};
    return dest.Write(end, kTest, 12) && dest.Flush();
}

// The end of a file's chain (the field that must point at the first
// appended directory: the last directory's next-IFD field, or the
// header's); false after reporting a chain that loops or is damaged.
bool FindEnd(ConversionContext* ctx, PageFile& file, const char* who, ChainEndFound* end) {
    return CheckChain(ctx, FindChainEnd(ctx, file.Chain(), end), who);
}

bool WriteLink(ConversionContext* ctx, PositionedFile& dest, ByteOrder order, uint32_t link, uint32_t value) {
    unsigned char bytes[4];
    ByteOrderAccess(ctx, order).Put32(value, bytes);
    if (dest.Write(link, bytes, 4)) return true;
    return ReportError(ctx, "Unable to write to destination file.");
}

}  // namespace
}  // namespace zan

extern "C" ZAN_API int zanConcatenateTIFF(ConversionContext* ctx) {
    using namespace zan;
    if (!ctx) return 0;
    if (ctx->sourceKind != ZAN_SOURCE_FILE || ctx->destKind != ZAN_DEST_FILE || !ctx->sourceFp ||
        !ctx->destFp)
        return ReportError(ctx, "Source and destination must be files.");
    PageFile source(ctx->sourceFp, PositionedFile::Use::Read), dest(ctx->destFp, PositionedFile::Use::ReadWrite);
    if (PositionedFile::Same(source.file, dest.file))
        return ReportError(ctx, "Source and destination must be different files.");
    if (!source.file.usable() || !dest.file.usable())
        return ReportError(ctx, "Unable to access the source or destination file.");
    if (dest.file.appending()) return ReportError(ctx, kAppending);
    if (!ReadHeaders(ctx, source, dest)) return 0;
    // The destination's chain is found (or remembered) as the file stands,
    // before anything is written to it.
    ChainEndFound destEnd;
    if (!FindEnd(ctx, dest, "Destination", &destEnd)) return 0;
    const uint64_t end = dest.size();
    if (!WriteTestAtEnd(dest.file, end)) return ReportError(ctx, "Unable to write to destination file.");

    uint32_t link = destEnd.endField;
    if (source.firstIfd == 0) return 1;
    ChainEndFound sourceEnd;
    if (!FindEnd(ctx, source, "Source", &sourceEnd)) return 0;
    const uint32_t pages = sourceEnd.directories;
    if (end + (end & 1) > 0xFFFFFFFFull) return ReportError(ctx, "Destination would exceed 4 GiB.");

    PageCopyOptions options;
    options.convertByteOrder = true;
    uint32_t position = static_cast<uint32_t>(end + (end & 1));
    uint32_t ifd = source.firstIfd;
    std::vector<uint32_t> appended;
    // Each page is written whole first and linked last, so that the
    // destination never points at a page that is not all there.
    for (uint32_t page = 0; page < pages && ifd != 0; ++page) {
        PageCopyResult copied;
        if (!copyTiffPage(ctx, source.file, source.size(), ifd, source.order, dest.file, position, dest.order,
                          options, &copied))
            return 0;
        if (!WriteLink(ctx, dest.file, dest.order, link, position)) return 0;
        if (!dest.file.Flush()) return ReportError(ctx, "Unable to write to destination file.");
        appended.push_back(position);
        link = copied.nextIfdField;
        position = copied.dataEnd;
        ifd = copied.nextIfd;
    }
    // The chain as it now stands, for the next call on the destination.
    if (dest.file.Restat()) {
        if (!dest.firstIfd && !appended.empty()) dest.firstIfd = appended.front();
        NoteAppended(dest.Chain(), destEnd, appended.data(), static_cast<uint32_t>(appended.size()), link);
    }
    return 1;
}

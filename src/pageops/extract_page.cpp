// zanExtractTIFFPage: copies one page of a TIFF file into a one-page TIFF
// file of its own, in the source's byte order, without decoding.

#include <cstdio>

#include "frame/page_index.h"
#include "pageops/container_walker.h"
#include "pageops/page_files.h"
#include "pivlo/pivlo.h"
#include "zantiff/zantiff.h"

namespace zan {
namespace {

constexpr char kBeyond[] = "Specified page beyond that of the source tiff file.";

// The directory offset of page `page` (from 1); 0 after a reported failure.
uint32_t FindPage(ConversionContext* ctx, PageFile& source, uint32_t page) {
    uint32_t ifd = 0;
    const ChainAnswer answer = FindDirectory(ctx, source.Chain(), page - 1, &ifd);
    if (answer == ChainAnswer::Found) return ifd;
    if (answer == ChainAnswer::Beyond) return ReportError(ctx, kBeyond);
    CheckChain(ctx, answer, "Source");
    return 0;
}

// The header of a one-page file in the source's byte order: first IFD at 8.
bool WriteHeader(ConversionContext* ctx, PositionedFile& dest, ByteOrder order) {
    unsigned char header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    header[0] = header[1] = order == ByteOrder::Little ? 'I' : 'M';
    const ByteOrderAccess access(ctx, order);
    access.Put16(42, header + 2);
    access.Put32(8, header + 4);
    return dest.Write(0, header, 8);
}

}  // namespace
}  // namespace zan

extern "C" ZAN_API int zanExtractTIFFPage(ConversionContext* ctx, int32_t pageNumber) {
    using namespace zan;
    if (!ctx) return 0;
    if (ctx->sourceKind != ZAN_SOURCE_FILE || ctx->destKind != ZAN_DEST_FILE || !ctx->sourceFp ||
        !ctx->destFp)
        return ReportError(ctx, "Source and destinationf must be files.");
    const auto page = static_cast<uint32_t>(pageNumber);
    if (page == 0) return ReportError(ctx, "Page starts at 1.");
    PageFile source(ctx->sourceFp, PositionedFile::Use::Read);
    PositionedFile dest(ctx->destFp, PositionedFile::Use::ReadWrite);
    if (PositionedFile::Same(source.file, dest))
        return ReportError(ctx, "Source and destination must be different files.");
    if (!source.file.usable()) return ReportError(ctx, "Unable to access the source file.");
    if (dest.appending()) return ReportError(ctx, kAppending);
    switch (source.ReadHeader(ctx)) {
    case HeaderResult::NotTiff: return ReportError(ctx, "Source not a tiff file.\n");
    case HeaderResult::BadIdentifier: return ReportError(ctx, "Error in second 2 bytes (TIFF id).\n");
    case HeaderResult::Ok: break;
    }
    if (source.firstIfd == 0) return ReportError(ctx, kBeyond);
    const uint32_t ifd = FindPage(ctx, source, page);
    if (!ifd) return 0;
    // The offsets written assume the header at offset 0 of the destination.
    if (!dest.usable() || !WriteHeader(ctx, dest, source.order))
        return ReportError(ctx, "Unable to write to destination file.");
    PageCopyOptions options;
    options.acceptIfdType = true;
    options.markStandalone = true;
    PageCopyResult copied;
    return copyTiffPage(ctx, source.file, source.size(), ifd, source.order, dest, 8, source.order, options,
                        &copied);
}

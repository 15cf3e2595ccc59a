// Copying TIFF directories between files at the file-structure level: a
// page is inspected whole (page_inspect.cpp), then written from its plan
// (page_write.cpp).

#include "pageops/container_walker.h"

#include "pageops/page_plan.h"

namespace zan {

int copyTiffPage(ConversionContext* ctx, PositionedFile& source, uint64_t sourceSize, uint32_t ifd,
                 ByteOrder sourceOrder, PositionedFile& dest, uint32_t position, ByteOrder destOrder,
                 const PageCopyOptions& options, PageCopyResult* result) {
    SourceDirectories directories(ctx, source, sourceSize, sourceOrder);
    PagePlan plan(ctx);
    return InspectPage(ctx, directories, ifd, position, destOrder, options, &plan) &&
           WritePage(ctx, directories, dest, destOrder, options, plan, ifd, position, result);
}

}  // namespace zan

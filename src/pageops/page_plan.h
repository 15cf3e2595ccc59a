// A page copy in two passes: the inspect pass reads and checks the whole
// source page and gives its plan (strips, sub-directories, old-style JPEG
// data, how samples are swapped), writing nothing; the write pass copies
// the page from that plan. Nothing is written unless the whole page can be
// copied.
#pragma once

#include <cstdint>

#include "pageops/container_walker.h"
#include "pageops/copy_primitives.h"

namespace zan {

struct PagePlan {
    explicit PagePlan(ConversionContext* ctx) : offsets(ctx), byteCounts(ctx), newOffsets(ctx), run(ctx) {}

    // The strips (or tiles): where they are in the source, their sizes, and
    // their new places (filled by the write pass).
    NumberArray offsets, byteCounts, newOffsets;
    ByteBuffer run;  // a run of strips as read, then as written
    uint32_t stripCount = 0;
    uint16_t offsetsType = 0;
    uint64_t offsetsByteSize = 0;
    uint64_t totalBytes = 0;
    uint32_t sampleSwapUnit = 0;  // bytes per image sample to reverse (0: none)

    // The sub-directory `source` of `kind`, each written once (dest 0 until
    // written) whatever number of entries point at it.
    struct SubDirectory {
        uint32_t source;
        DirKind kind;
        uint32_t dest;
    };
    SubDirectory subDirectories[kMostSubDirectories] = {};
    uint32_t subDirectoryCount = 0;
    SubDirectory* FindSubDirectory(uint32_t offset, DirKind kind) {
        for (uint32_t i = 0; i < subDirectoryCount; ++i)
            if (subDirectories[i].source == offset && subDirectories[i].kind == kind) return &subDirectories[i];
        return nullptr;
    }

    uint32_t jpegBlockAt = 0;  // old-style JPEG data in the source (0: none)
    uint32_t jpegBlockLength = 0;
};

// The inspect pass over the page at `ifd`, to be written at `position` of a
// destination in `destOrder`: every check, nothing written. False after a
// reported refusal.
bool InspectPage(ConversionContext* ctx, SourceDirectories& source, uint32_t ifd, uint32_t position,
                 ByteOrder destOrder, const PageCopyOptions& options, PagePlan* plan);

// The write pass: the page at `ifd` written at `position` of `dest` from
// its plan, then flushed. False after a reported failure.
bool WritePage(ConversionContext* ctx, SourceDirectories& source, PositionedFile& dest, ByteOrder destOrder,
               const PageCopyOptions& options, PagePlan& plan, uint32_t ifd, uint32_t position,
               PageCopyResult* result);

}  // namespace zan

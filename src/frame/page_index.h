// Where the directories of a TIFF's chain are: found by following their
// links (no directory is parsed), and for a file remembered in a small
// process-wide index, so that the next job on the same unchanged file goes
// straight to its page instead of walking from the header. Splitting a
// file, reading every page one job each and adding page after page then
// take time in proportion to the pages, not to their square.
//
// What the index remembers is checked on every use. The file must be the
// same: device, inode, size and times of change to the nanosecond, where the
// TIFF starts and its first directory. A file changed less than a timestamp
// tick before it was last walked could change again unseen within that tick:
// its chain is walked again (and checked against what was remembered) until
// the tick has passed. Directories this process appended itself (page
// concatenation) are remembered as written.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame/file_structure.h"
#include "zantiff/conversion_context.h"

namespace zan {

enum class ChainAnswer { Found, Beyond, Loop, Damaged };

// A TIFF as its header describes it, in a file stream (from `base` on) or
// in memory. A file already open as a PositionedFile is read through it.
struct ChainSource {
    FILE* stream = nullptr;
    const uint8_t* memory = nullptr;
    uint64_t base = 0;  // where the TIFF starts in the stream
    uint64_t size = 0;  // its bytes from there
    ByteOrder order = ByteOrder::Little;
    uint32_t firstIfd = 0;
    PositionedFile* file = nullptr;  // the stream's open view, if any
};

// What is known of the file a chain was found in, for NoteAppended.
struct ChainIdentity {
    bool known = false;
    uint64_t device = 0, inode = 0, size = 0, base = 0;
    int64_t changedNs = 0, modifiedNs = 0;
    uint32_t firstIfd = 0;
};

struct ChainEndFound {
    uint32_t directories = 0;  // in the chain, up to a loop or damage
    uint32_t lastIfd = 0;      // the last one's offset (0 for an empty chain)
    uint32_t endField = 4;     // its next-IFD field, or the header's first-IFD field
    ChainIdentity identity;    // the file as it was found
};

// The offset of directory `index` (from 0): Found, Beyond (the chain ends
// before it), Loop (it returns to a directory before reaching it) or
// Damaged (it leaves the TIFF before reaching it).
ChainAnswer FindDirectory(ConversionContext* ctx, const ChainSource& source, uint32_t index, uint32_t* ifd);

// The whole chain: Found, Loop or Damaged (`end` then tells the part before
// the loop or the damage).
ChainAnswer FindChainEnd(ConversionContext* ctx, const ChainSource& source, ChainEndFound* end);

// After this process appended directories to the chain's end that `before`
// found (written, linked and flushed, at `added`, the last one's next-IFD
// field `endField`): the index remembers the file as it stands now (`now`
// with its header's first directory as it is now) with them.
void NoteAppended(const ChainSource& now, const ChainEndFound& before, const uint32_t* added, uint32_t count,
                  uint32_t endField);

// The chain of the job's source, when its links can be followed directly: a
// file or memory source holding a classic TIFF. False for streams (their
// bytes are the codec's to read once, or the host's to position).
bool SourceChain(ConversionContext* ctx, ChainSource* chain);

// Forgets every file (for tests).
void ForgetPageIndex();

}  // namespace zan

#include "frame/page_index.h"

#include <algorithm>
#include <ctime>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "frame/positioned_file.h"

namespace zan {
namespace {

// libtiff's own limit of directories in a chain.
constexpr uint32_t kMostDirectories = 1u << 20;
// What the index keeps at most: files, and directory offsets over all of
// them (16 MiB).
constexpr size_t kMostFiles = 32;
constexpr size_t kMostOffsets = size_t{4} << 20;

// A walk through a chain: the directories found so far, in chain order, and
// how the chain ended once it has.
struct Walk {
    std::vector<uint32_t> ifds;
    uint32_t next = 0;       // the directory after the last found (its link)
    uint32_t endField = 4;   // the last one's next-IFD field; the header's before the first
    bool ended = false;
    ChainAnswer end = ChainAnswer::Found;  // Found: the chain's link of 0 was reached
    // Brent's cycle detection: no memory beyond these.
    uint32_t tortoise = 0;
    uint64_t power = 1, steps = 0;

    explicit Walk(uint32_t first) : next(first), tortoise(first) {}
};

// A chain that returned to a directory already found: only the directories
// before the first one found again are the chain's.
void KeepDirectoriesBeforeTheLoop(Walk& walk) {
    std::unordered_set<uint32_t> seen;
    for (size_t i = 0; i < walk.ifds.size(); ++i)
        if (!seen.insert(walk.ifds[i]).second) {
            walk.ifds.resize(i);
            break;
        }
}

// Follows the chain until it holds `wanted` directories or ends.
void Extend(ConversionContext* ctx, TiffBytes& bytes, ByteOrder order, Walk& walk, uint64_t wanted) {
    while (!walk.ended && walk.ifds.size() < wanted) {
        const uint32_t current = walk.next;
        if (current == 0) {
            walk.ended = true;
            walk.end = ChainAnswer::Found;
            break;
        }
        uint32_t next = 0, field = 0;
        if (walk.ifds.size() == kMostDirectories || !NextDirectory(ctx, bytes, order, current, &next, &field)) {
            walk.ended = true;
            walk.end = ChainAnswer::Damaged;
            break;
        }
        walk.ifds.push_back(current);
        walk.endField = field;
        walk.next = next;
        if (next == walk.tortoise) {
            walk.ended = true;
            walk.end = ChainAnswer::Loop;
            KeepDirectoriesBeforeTheLoop(walk);
            break;
        }
        if (++walk.steps == walk.power) {
            walk.tortoise = next;
            walk.power *= 2;
            walk.steps = 0;
        }
    }
}

ChainAnswer AnswerFor(const Walk& walk, uint32_t index, uint32_t* ifd) {
    if (index < walk.ifds.size()) {
        *ifd = walk.ifds[index];
        return ChainAnswer::Found;
    }
    return walk.end == ChainAnswer::Found ? ChainAnswer::Beyond : walk.end;
}

ChainAnswer EndOf(const Walk& walk, const ChainIdentity& identity, ChainEndFound* end) {
    end->directories = static_cast<uint32_t>(walk.ifds.size());
    end->lastIfd = walk.ifds.empty() ? 0 : walk.ifds.back();
    end->endField = walk.ifds.empty() ? 4 : walk.endField;
    end->identity = identity;
    return walk.end;
}

int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

ChainIdentity Identify(const ChainSource& source, const PositionedFile& file) {
    ChainIdentity id;
    const FileStatus& status = file.status();
    if (!file.usable() || !status.known || !status.regular) return id;
    id.known = true;
    id.device = status.device;
    id.inode = status.inode;
    id.size = file.size();
    id.changedNs = status.changedNs;
    id.modifiedNs = status.modifiedNs;
    id.base = source.base;
    id.firstIfd = source.firstIfd;
    return id;
}

bool SameFile(const ChainIdentity& a, const ChainIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.base == b.base;
}

bool Unchanged(const ChainIdentity& a, const ChainIdentity& b) {
    return SameFile(a, b) && a.size == b.size && a.changedNs == b.changedNs && a.modifiedNs == b.modifiedNs &&
           a.firstIfd == b.firstIfd;
}

// How long after a change a file may change again with the same times: a
// tick of the file system's clock (whole seconds when its times hold none).
int64_t TimestampTick(const ChainIdentity& id) {
    const bool wholeSeconds = id.changedNs % 1000000000 == 0 && id.modifiedNs % 1000000000 == 0;
    return wholeSeconds ? int64_t{2000000000} : int64_t{20000000};
}

struct IndexedFile {
    ChainIdentity identity;
    Walk walk{0};
    int64_t walkedAt = 0;  // when the walk began
    bool ownWrite = false; // the end of the chain was written by this process
};

class PageIndex {
public:
    static PageIndex& Instance() {
        static PageIndex* index = new PageIndex();  // never destroyed: jobs may run at exit
        return *index;
    }

    // A copy of what is remembered of the file when it can be trusted as it
    // stands; false otherwise.
    bool Lookup(const ChainIdentity& id, uint32_t index, uint32_t* ifd, ChainAnswer* answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto file = Find(id);
        if (file == files_.end() || !Trusted(*file, id)) return false;
        files_.splice(files_.begin(), files_, file);  // most recently used first
        *answer = AnswerFor(file->walk, index, ifd);
        return true;
    }

    bool LookupEnd(const ChainIdentity& id, ChainEndFound* end, ChainAnswer* answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto file = Find(id);
        if (file == files_.end() || !Trusted(*file, id)) return false;
        files_.splice(files_.begin(), files_, file);
        *answer = EndOf(file->walk, id, end);
        return true;
    }

    void Remember(IndexedFile walked) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto file = Find(walked.identity);
        if (file != files_.end()) files_.erase(file);
        files_.push_front(std::move(walked));
        Trim();
    }

    void Appended(const ChainIdentity& before, const ChainIdentity& now, const uint32_t* added, uint32_t count,
                  uint32_t endField) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto file = Find(before);
        if (file == files_.end() || !Unchanged(file->identity, before) || !file->walk.ended ||
            file->walk.end != ChainAnswer::Found || !now.known) {
            if (file != files_.end()) files_.erase(file);
            return;
        }
        file->walk.ifds.insert(file->walk.ifds.end(), added, added + count);
        if (count) file->walk.endField = endField;
        file->identity = now;
        file->ownWrite = true;
        files_.splice(files_.begin(), files_, file);
        Trim();
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.clear();
    }

private:
    std::list<IndexedFile>::iterator Find(const ChainIdentity& id) {
        return std::find_if(files_.begin(), files_.end(),
                            [&](const IndexedFile& f) { return SameFile(f.identity, id); });
    }

    static bool Trusted(const IndexedFile& file, const ChainIdentity& id) {
        if (!Unchanged(file.identity, id)) return false;
        return file.ownWrite || std::max(id.changedNs, id.modifiedNs) + TimestampTick(id) < file.walkedAt;
    }

    // Drops the least recently used files beyond what the index keeps.
    void Trim() {
        size_t offsets = 0;
        size_t kept = 0;
        for (auto file = files_.begin(); file != files_.end();) {
            offsets += file->walk.ifds.size();
            if (++kept > kMostFiles || (kept > 1 && offsets > kMostOffsets)) file = files_.erase(file);
            else ++file;
        }
    }

    std::mutex mutex_;
    std::list<IndexedFile> files_;
};

// The whole chain of a file, walked from its header now, and remembered.
Walk WalkAndRemember(ConversionContext* ctx, const ChainSource& source, PositionedFile& file,
                     const ChainIdentity& id) {
    IndexedFile walked;
    walked.identity = id;
    walked.walkedAt = Now();
    walked.walk = Walk(source.firstIfd);
    FileTiffBytes bytes(file, source.base, source.size);
    Extend(ctx, bytes, source.order, walked.walk, UINT64_MAX);
    if (id.known) PageIndex::Instance().Remember(walked);
    return walked.walk;
}

// The source's file, read through the view it came with or a view of its own.
class ChainFile {
public:
    explicit ChainFile(const ChainSource& source)
        : own_(source.file ? nullptr : source.stream, PositionedFile::Use::Read),
          file_(source.file ? *source.file : own_) {}
    PositionedFile& get() { return file_; }

private:
    PositionedFile own_;
    PositionedFile& file_;
};

}  // namespace

ChainAnswer FindDirectory(ConversionContext* ctx, const ChainSource& source, uint32_t index, uint32_t* ifd) {
    if (source.memory) {
        MemoryTiffBytes bytes(source.memory, source.size);
        Walk walk(source.firstIfd);
        Extend(ctx, bytes, source.order, walk, uint64_t{index} + 1);
        return AnswerFor(walk, index, ifd);
    }
    ChainFile file(source);
    const ChainIdentity id = Identify(source, file.get());
    ChainAnswer answer = ChainAnswer::Damaged;
    if (id.known && PageIndex::Instance().Lookup(id, index, ifd, &answer)) return answer;
    return AnswerFor(WalkAndRemember(ctx, source, file.get(), id), index, ifd);
}

ChainAnswer FindChainEnd(ConversionContext* ctx, const ChainSource& source, ChainEndFound* end) {
    if (source.memory) {
        MemoryTiffBytes bytes(source.memory, source.size);
        Walk walk(source.firstIfd);
        Extend(ctx, bytes, source.order, walk, UINT64_MAX);
        return EndOf(walk, ChainIdentity{}, end);
    }
    ChainFile file(source);
    const ChainIdentity id = Identify(source, file.get());
    ChainAnswer answer = ChainAnswer::Damaged;
    if (id.known && PageIndex::Instance().LookupEnd(id, end, &answer)) return answer;
    return EndOf(WalkAndRemember(ctx, source, file.get(), id), id, end);
}

void NoteAppended(const ChainSource& now, const ChainEndFound& before, const uint32_t* added, uint32_t count,
                  uint32_t endField) {
    if (!before.identity.known) return;
    ChainFile file(now);
    PageIndex::Instance().Appended(before.identity, Identify(now, file.get()), added, count, endField);
}

bool SourceChain(ConversionContext* ctx, ChainSource* chain) {
    ChainSource found;
    HeaderResult header = HeaderResult::NotTiff;
    if (ctx->sourceKind == ZAN_SOURCE_FILE && ctx->sourceFp) {
        PositionedFile file(ctx->sourceFp, PositionedFile::Use::Read);
        if (!file.usable() || file.size() < ctx->sourceBaseOffset) return false;
        found.stream = ctx->sourceFp;
        found.base = ctx->sourceBaseOffset;
        found.size = file.size() - found.base;
        FileTiffBytes bytes(file, found.base, found.size);
        header = ReadTiffHeader(ctx, bytes, &found.order, &found.firstIfd);
    } else if (ctx->sourceKind == ZAN_SOURCE_MEMORY && ctx->sourceMemory) {
        found.memory = static_cast<const uint8_t*>(ctx->sourceMemory);
        found.size = ctx->sourceMemorySize;
        MemoryTiffBytes bytes(found.memory, found.size);
        header = ReadTiffHeader(ctx, bytes, &found.order, &found.firstIfd);
    }
    if (header != HeaderResult::Ok || found.firstIfd == 0) return false;
    *chain = found;
    return true;
}

void ForgetPageIndex() { PageIndex::Instance().Clear(); }

}  // namespace zan

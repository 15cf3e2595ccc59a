#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zantool {
namespace {

void Complain(const std::string& path, const char* what) {
    std::fprintf(stderr, "zantiff: %s: %s\n", path.c_str(), what);
}

// The file a path names, through symbolic links; false when there is none.
bool Identify(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a symbolic link leads to at its end (the path itself when it is
// no link); empty, after saying so, when the link leads nowhere.
std::string ThroughLinks(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        Complain(path, "the symbolic link leads to no file");
        return {};
    }
    return resolved;
}

// A new, empty temporary file in `folder`, named after `name`; its path, or
// empty after saying why.
std::string MakeTemporary(const std::string& folder, const std::string& name) {
    std::string pattern = folder + "/." + name + ".zantiff-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        Complain(folder, std::strerror(errno));
        return {};
    }
    ::close(fd);
    return pattern;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

File OpenFile(const std::string& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode));
    if (!file) Complain(path, std::strerror(errno));
    return file;
}

bool CopyStream(FILE* from, FILE* to) {
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;)
        if (std::fwrite(buffer, 1, n, to) != n) return false;
    return !std::ferror(from) && std::fflush(to) == 0;
}

bool InputFile::Open(const std::string& path, bool snapshot) {
    name_ = path == "-" ? "standard input" : path;
    if (path != "-" && !snapshot) {
        file_ = OpenFile(path, "rb");
        return file_ != nullptr;
    }
    File source;
    if (path != "-" && !(source = OpenFile(path, "rb"))) return false;
    file_.reset(std::tmpfile());
    if (!file_ || !CopyStream(source ? source.get() : stdin, file_.get())) {
        Complain(name_, "cannot be read");
        return false;
    }
    std::rewind(file_.get());
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return a != "-" && b != "-" && Identify(a, &first) && Identify(b, &second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool IsOneOf(const std::string& path, const std::vector<std::string>& others) {
    for (const std::string& other : others)
        if (SameFile(path, other)) {
            std::fprintf(stderr, "zantiff: %s is the same file as the input %s: the output must be another file\n",
                         path.c_str(), other.c_str());
            return true;
        }
    return false;
}

bool MakeFoldersFor(const std::string& prefix) {
    const size_t slash = prefix.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string folder = prefix.substr(0, slash);
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            Complain(part, std::strerror(errno));
            return false;
        }
    }
    struct stat st {};
    if (!Identify(folder, &st) || !S_ISDIR(st.st_mode)) {
        Complain(folder, "is not a folder");
        return false;
    }
    return true;
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::Prepare(const std::string& destination, const std::vector<std::string>& inputs, bool keepContent) {
    if (IsOneOf(destination, inputs)) return false;
    std::string folder = "/tmp";
    if (destination == "-") {
        destination_ = destination;
        replace_ = false;
        if (const char* tmp = std::getenv("TMPDIR")) folder = tmp;
    } else {
        destination_ = ThroughLinks(destination);
        if (destination_.empty()) return false;
        struct stat st {};
        existed_ = ::stat(destination_.c_str(), &st) == 0;
        if (existed_ && S_ISDIR(st.st_mode)) {
            Complain(destination, "is a folder");
            return false;
        }
        // A file the user may not write, or that nobody may (root may write
        // it all the same), is not replaced behind the user's back.
        const bool readOnly = existed_ && (st.st_mode & 0222) == 0;
        if (readOnly || (existed_ && ::access(destination_.c_str(), W_OK) != 0)) {
            Complain(destination, readOnly ? "the file is read-only" : std::strerror(errno));
            return false;
        }
        // Devices, pipes and the like are written into, never replaced.
        replace_ = !existed_ || S_ISREG(st.st_mode);
        mode_ = existed_ ? st.st_mode & 07777 : NewFileMode();
        folder = replace_ ? FolderOf(destination_) : folder;
    }
    temporary_ = MakeTemporary(folder, destination == "-" ? "stdout" : NameOf(destination_));
    if (temporary_.empty()) return false;
    if (keepContent && existed_) {
        File from = OpenFile(destination_, "rb"), to = OpenFile(temporary_, "wb");
        if (!from || !to || !CopyStream(from.get(), to.get())) {
            Complain(destination, "cannot be copied to add to it");
            return false;
        }
    }
    return true;
}

bool OutputFile::Commit() {
    if (temporary_.empty()) return false;
    if (replace_) {
        if (::chmod(temporary_.c_str(), mode_) != 0 || ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            Complain(destination_, std::strerror(errno));
            return false;
        }
        temporary_.clear();
        return true;
    }
    File from = OpenFile(temporary_, "rb");
    File to(destination_ == "-" ? nullptr : std::fopen(destination_.c_str(), "wb"));
    FILE* out = destination_ == "-" ? stdout : to.get();
    const bool copied = from && out && CopyStream(from.get(), out);
    if (!copied) Complain(destination_ == "-" ? "standard output" : destination_, "cannot be written");
    Abandon();
    return copied;
}

}  // namespace zantool

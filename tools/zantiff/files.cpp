#include "files.h"

#include <fcntl.h>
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

// The mode of a new file, as the umask gives it (open applies the umask).
mode_t DefaultMode() { return 0666; }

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
    if (stream_) std::fclose(stream_);
    else if (fd_ >= 0) ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::Prepare(const std::string& destination, const std::vector<std::string>& inputs, bool keepContent) {
    std::string folder = "/tmp";
    mode_t mode = DefaultMode();
    if (destination == "-") {
        destination_ = destination;
        replace_ = false;
        if (const char* tmp = std::getenv("TMPDIR")) folder = tmp;
    } else {
        // A file that is not there yet is made in its place, exclusively: it
        // is this command's, and a failure removes it. It is none of the
        // inputs, nor read-only, nor a link.
        fd_ = ::open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            destination_ = temporary_ = destination;
            replace_ = inPlace_ = true;
            return true;
        }
        if (errno != EEXIST) {
            Complain(destination, std::strerror(errno));
            return false;
        }
        // Any other goes through a temporary file.
        struct stat st {};
        existed_ = ::lstat(destination.c_str(), &st) == 0;
        destination_ = existed_ && S_ISLNK(st.st_mode) ? ThroughLinks(destination) : destination;
        if (destination_.empty()) return false;
        if (existed_ && destination_ != destination) existed_ = ::stat(destination_.c_str(), &st) == 0;
        if (existed_ && IsOneOf(destination_, inputs)) return false;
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
        if (existed_) mode = st.st_mode & 07777;
        folder = replace_ ? FolderOf(destination_) : folder;
    }
    if (!MakeTemporary(folder, destination == "-" ? "stdout" : NameOf(destination_), mode)) return false;
    if (keepContent && existed_) {
        File from = OpenFile(destination_, "rb");
        FILE* to = Stream();
        if (!from || !to || !CopyStream(from.get(), to)) {
            Complain(destination, "cannot be copied to add to it");
            return false;
        }
        Close();
    }
    return true;
}

// A temporary file of its own in `folder`, created with the mode the result
// is to have (so that no change of mode is needed to put it in place).
bool OutputFile::MakeTemporary(const std::string& folder, const std::string& name, mode_t mode) {
    static unsigned counter = 0;
    static const std::string process = std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/." + name + ".zantiff-" + process + "-" + std::to_string(counter++);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            temporary_ = path;
            // The mode of a file replaced is kept exactly (open applied the umask).
            if (existed_ && ::fchmod(fd_, mode) != 0) break;
            return true;
        }
        if (errno != EEXIST) break;
    }
    Complain(folder, std::strerror(errno));
    Abandon();
    return false;
}

FILE* OutputFile::Stream(const char* mode) {
    if (!stream_ && fd_ >= 0) {
        stream_ = ::fdopen(fd_, mode);
        if (stream_) fd_ = -1;
    }
    return stream_;
}

bool OutputFile::Close() {
    bool closed = true;
    if (stream_) closed = std::fclose(stream_) == 0;
    else if (fd_ >= 0) closed = ::close(fd_) == 0;
    stream_ = nullptr;
    fd_ = -1;
    return closed;
}

bool OutputFile::Commit() {
    if (temporary_.empty() || !Close()) {
        Complain(destination_, "cannot be written");
        return false;
    }
    if (inPlace_) {
        temporary_.clear();
        return true;
    }
    if (replace_) {
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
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

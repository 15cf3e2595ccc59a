// Files of the tool's commands, handled so that no command can destroy a
// user's file: inputs may be standard input ("-"), outputs are written to a
// temporary file beside the destination and put in its place only when the
// command succeeded, an output that is one of the inputs is refused before
// anything is opened, and no file the command did not create is removed.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zantool {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a file or prints why it cannot be opened.
File OpenFile(const std::string& path, const char* mode);

// A file to read: a path, or "-" for standard input, which is copied to a
// temporary file first (the module reads TIFF data at any position).
class InputFile {
public:
    // False after printing why the file cannot be read. With `snapshot`,
    // a file is read from a copy taken now (it is about to change).
    bool Open(const std::string& path, bool snapshot = false);
    FILE* get() const { return file_.get(); }
    const std::string& name() const { return name_; }

private:
    File file_;
    std::string name_;
};

// Where a command's output goes. Prepare() checks the destination and makes
// the file the command writes (path()): a destination that is not there yet
// is made exclusively in its place, an existing one gets a temporary file
// beside it. Commit() puts a temporary file in the destination's place
// (copying it to standard output for "-", or into a destination that is not
// a regular file, such as a device). Without Commit() the file made is
// removed, and an existing destination stays as it was.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // `inputs` are the paths the command reads: the destination must be
    // none of them (the same file under any name). With `keepContent`, the
    // temporary file starts as a copy of the existing destination (pages are
    // added to it). False after printing why the destination cannot be used.
    bool Prepare(const std::string& destination, const std::vector<std::string>& inputs, bool keepContent = false);
    // The temporary file, for a writer that opens it by name (closed by
    // then: see Stream)...
    const std::string& path() const { return temporary_; }
    // ...or as a stream at its start, open for writing ("wb": seeks need
    // not read the file back) or for reading and writing ("w+b").
    FILE* Stream(const char* mode = "w+b");
    // Closes the stream; false when what it held could not be written.
    bool Close();
    bool Commit();

private:
    bool MakeTemporary(const std::string& folder, const std::string& name, mode_t mode);
    void Abandon();

    std::string destination_;  // where the result goes ("-": standard output)
    std::string temporary_;
    int fd_ = -1;              // the temporary file, until Stream() or Close()
    FILE* stream_ = nullptr;
    bool replace_ = true;      // renamed into place; else copied into the destination
    bool inPlace_ = false;     // a new destination, made by this command and written where it stands
    bool existed_ = false;
};

// True when both paths name one file (followed through links); "-" is no file.
bool SameFile(const std::string& a, const std::string& b);

// True, after printing why, when `path` names the same file as one of
// `others`.
bool IsOneOf(const std::string& path, const std::vector<std::string>& others);

// Makes the folders of `prefix` (the part before its last '/'), as
// mkdir -p would. False after printing why.
bool MakeFoldersFor(const std::string& prefix);

// Copies the whole of `from` to `to` from their current positions. False
// when a read or write fails.
bool CopyStream(FILE* from, FILE* to);

}  // namespace zantool

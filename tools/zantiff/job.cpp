/*
 * Routes the module's and libtiff's messages for one job and draws the progress line. The
 * constructor points the record's callbacks back at this Job. Module lines are trimmed and errors
 * are kept for HasError. Traces are kept but not shown. The rest are shown with the about_ prefix,
 * or held in lines_ while quiet. libtiff errors are shown and its warnings dropped. Progress
 * redraws one terminal line.
 */
#include "job.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zantool {

namespace {

// Cuts trailing newlines so that stored errors and HasError queries compare equal; a null text
// gives "".
std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

Job::Job() {
    pivloInitContext(&ctx_);
    ctx_.hostMessageProc = OnMessage;
    // Both user-data slots hold this Job, so the static callbacks can find it; Job cannot be
    // copied, so the pointer stays valid.
    ctx_.hostUserData = this;
    ctx_.useExMessageProcs = 1;
    ctx_.errorProcEx = OnCodecError;
    ctx_.warningProcEx = OnCodecWarning;
    ctx_.messageUserData = this;
}

Job::~Job() {
    zanDestroyTIFF(&ctx_);
    pivloReleaseContext(&ctx_);
}

void Job::About(const std::string& file, int page) {
    // For example, About("scan.tif", 2) gives "scan.tif, page 2"; with page 0 it gives just
    // "scan.tif".
    about_ = page > 0 ? file + ", page " + std::to_string(page) : file;
}

void Job::Show(const std::string& line) {
    const std::string shown = about_.empty() ? line : about_ + ": " + line;
    if (quiet_) lines_.push_back(shown);
    else std::fprintf(stderr, "zantiff: %s\n", shown.c_str());
}

namespace {

// The module's refusals of a page's depth quote no value: the page's own is
// added (the reader has noted it in the record when it refuses).
std::string WithPageValues(const ConversionContext* ctx, const std::string& line) {
    if (line.find("bitspersample") == std::string::npos && line.find("bit per sample") == std::string::npos)
        return line;
    return line + " (the page has " + std::to_string(ctx->bitsPerSample) + " bits per sample)";
}

}  // namespace

void Job::OnMessage(ConversionContext* ctx, int severity, int, const char* text) {
    auto* job = static_cast<Job*>(ctx->hostUserData);
    const std::string line = Trimmed(text);
    if (line.empty()) return;  // the version report's blank lines
    // Errors are recorded even while quiet, so HasError works whether or not they were printed.
    if (severity == PIVLO_ERROR) job->errors_.push_back(line);
    if (severity == PIVLO_TRACE) {
        job->traces_.push_back(line);
        return;
    }
    job->Show(std::string(severity == PIVLO_ERROR ? "error: " : "warning: ") + WithPageValues(ctx, line));
}

void Job::OnCodecError(int, const char* text, void* user) {
    static_cast<Job*>(user)->Show("libtiff: " + Trimmed(text));
}

void Job::OnCodecWarning(int, const char*, void*) {
    // libtiff's warnings (unknown tags and the like) are not the tool's news.
}

void Job::Print() const {
    for (const auto& line : lines_) std::fprintf(stderr, "zantiff: %s\n", line.c_str());
}

// The query is trimmed like the stored lines, and it must match a whole line exactly.
bool Job::HasError(const std::string& text) const {
    return std::find(errors_.begin(), errors_.end(), Trimmed(text.c_str())) != errors_.end();
}

int ReportFailures(const char* command, const std::vector<std::string>& failed, size_t files) {
    if (failed.empty()) return 0;
    std::fprintf(stderr, "zantiff: %s failed for %zu of %zu file(s):", command, failed.size(), files);
    for (const std::string& name : failed) std::fprintf(stderr, " %s", name.c_str());
    std::fputc('\n', stderr);
    return 1;
}

Progress::Progress(std::string what)
    : what_(std::move(what)), terminal_(isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    // Ends the redrawn line only if one was drawn.
    if (shown_) std::fputc('\n', stderr);
}

void Progress::Update(unsigned done, unsigned total) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // The final update skips the 100 ms throttle, so the full count is always drawn.
    const bool last = total && done == total;
    if (shown_ && !last && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // For example, 30 files in 2.0 s gives 15.0/s; at zero elapsed time the rate is 0.
    const double rate = seconds > 0 ? done / seconds : 0;
    // "\r" redraws the same line, and the trailing spaces cover what a longer earlier line left.
    if (total) std::fprintf(stderr, "\r%s %u/%u, %.1f/s   ", what_.c_str(), done, total, rate);
    else std::fprintf(stderr, "\r%s %u, %.1f/s   ", what_.c_str(), done, rate);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace zantool

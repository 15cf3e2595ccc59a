// Open options for the tool's own codec objects, which it asks only for
// field descriptions: libtiff's messages about the file go to handlers of
// that object alone, which drop them (the tool says what went wrong in its
// own words). libtiff's process-wide handlers are left alone.
#pragma once

#include <tiffio.h>

#include <cstdarg>

namespace zantool {

class QuietOpenOptions {
public:
    QuietOpenOptions() : options_(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(options_, Drop, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options_, Drop, nullptr);
    }
    ~QuietOpenOptions() { TIFFOpenOptionsFree(options_); }
    QuietOpenOptions(const QuietOpenOptions&) = delete;
    QuietOpenOptions& operator=(const QuietOpenOptions&) = delete;
    TIFFOpenOptions* get() const { return options_; }

private:
    static int Drop(TIFF*, void*, const char*, const char*, va_list) { return 1; }
    TIFFOpenOptions* options_;
};

}  // namespace zantool

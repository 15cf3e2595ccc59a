// A probe of libtiff's process-wide message handlers, for checking that a
// call neither installs nor restores handlers of its own.
#pragma once

#include <tiffio.h>

namespace zantest {

// Puts counting handlers of its own in force as the codec's process-wide
// ones for its lifetime; InForce() tells whether they are in force again.
struct HandlerProbe {
    inline static int errors = 0, warnings = 0;
    static void Error(const char*, const char*, va_list) { ++errors; }
    static void Warning(const char*, const char*, va_list) { ++warnings; }
    TIFFErrorHandler savedError = TIFFSetErrorHandler(Error), savedWarning = TIFFSetWarningHandler(Warning);
    HandlerProbe() { errors = warnings = 0; }
    ~HandlerProbe() {
        TIFFSetErrorHandler(savedError);
        TIFFSetWarningHandler(savedWarning);
    }
    static bool InForce() {  // and leaves the handlers in force as they are
        const TIFFErrorHandler error = TIFFSetErrorHandler(Error), warning = TIFFSetWarningHandler(Warning);
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
        return error == Error && warning == Warning;
    }
};

}  // namespace zantest

// Routing of the codec library's error and warning messages to the job's
// message sinks. Every codec object the module opens reports to the job
// that opened it alone (per-object handlers): libtiff's process-wide
// handlers are never installed, swapped or called, so jobs run side by side
// in one process.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "osttiff/osttiff.h"
#include "zantiff/conversion_context.h"

namespace zan {

constexpr int CODEC_MESSAGE_CODE = -400;
constexpr int MESSAGE_BUFFER_SIZE = 512;

// The most any single allocation of libtiff may take for a codec object of
// a job (libtiff's own buffers: strips read whole, directory arrays). A page
// that would need more is refused by libtiff with its message; the job's
// own blocks are the host allocator's to limit.
constexpr tmsize_t kCodecAllocationBudget = tmsize_t{1} << 30;

// How every codec object of the job is opened: its messages go to the job's
// sinks (code -400, "module:message", as CodecErrorToHost and
// CodecWarningToHost format them), and its allocations are capped.
TIFFOpenSettingsPivlo CodecSettingsFor(ConversionContext* ctx);

// The sinks' procedures: `job` is the ConversionContext. Errors go to the
// error sink of the style the job uses (errorProc, or errorProcEx with
// messageUserData when useExMessageProcs is set), warnings to its warning
// sink; a null sink drops them. A text that does not fit in 512 characters
// is announced by "DANGER OUTPUT MESSAGE BUFFER OVERRUN" and delivered cut.
void CodecErrorToHost(void* job, const char* module, const char* format, va_list args);
void CodecWarningToHost(void* job, const char* module, const char* format, va_list args);

}  // namespace zan

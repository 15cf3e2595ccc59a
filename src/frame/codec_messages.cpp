// The job's sinks for the codec's messages, reached through each codec
// object's own handlers.

#include "frame/codec_messages.h"

#include <cstdio>
#include <cstring>

#include "osttiff/osttiff.h"

namespace zan {
namespace {

constexpr const char kOverrunNotice[] = "DANGER OUTPUT MESSAGE BUFFER OVERRUN";

// Length of `text` without a UTF-8 sequence that a cut left incomplete.
size_t WithoutPartialCharacter(const char* text, size_t length) {
    for (size_t back = 1; back <= 4 && back <= length; ++back) {
        const auto c = static_cast<unsigned char>(text[length - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        const size_t needed = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        return back >= needed ? length : length - back;
    }
    return length;
}

// Ends a message that was cut at the buffer's limit.
void EndCutMessage(char* text) {
    const size_t kept = WithoutPartialCharacter(text, MESSAGE_BUFFER_SIZE - 1);
    text[kept] = '\0';
}

// Formats "module:message" into `text` (MESSAGE_BUFFER_SIZE bytes). Returns
// false when the message had to be cut or could not be formatted.
bool FormatCodecMessage(char* text, const char* module, const char* format, va_list args) {
    constexpr size_t kSize = MESSAGE_BUFFER_SIZE;
    const int prefix = std::snprintf(text, kSize, "%s:", module ? module : "");
    if (prefix < 0) {
        text[0] = '\0';
        return false;
    }
    if (static_cast<size_t>(prefix) >= kSize) {
        EndCutMessage(text);
        return false;
    }
    const size_t room = kSize - static_cast<size_t>(prefix);
    char* body = text + prefix;
    body[0] = '\0';
    const int length = format ? std::vsnprintf(body, room, format, args) : 0;
    if (length < 0) {
        body[0] = '\0';
        return false;
    }
    if (static_cast<size_t>(length) >= room) {
        EndCutMessage(text);
        return false;
    }
    return true;
}

// Sends `text` to the job's error sink (or its warning sink) of the style it
// uses.
void SendTo(const ConversionContext* ctx, bool error, const char* text) {
    if (ctx->useExMessageProcs) {
        const ZanMessageProcEx sink = error ? ctx->errorProcEx : ctx->warningProcEx;
        if (sink) sink(CODEC_MESSAGE_CODE, text, ctx->messageUserData);
    } else if (const ZanMessageProc sink = error ? ctx->errorProc : ctx->warningProc) {
        sink(CODEC_MESSAGE_CODE, text);
    }
}

bool HasSink(const ConversionContext* ctx, bool error) {
    if (ctx->useExMessageProcs) return (error ? ctx->errorProcEx : ctx->warningProcEx) != nullptr;
    return (error ? ctx->errorProc : ctx->warningProc) != nullptr;
}

}  // namespace

TIFFOpenSettingsPivlo CodecSettingsFor(ConversionContext* ctx) {
    TIFFOpenSettingsPivlo settings{};
    settings.messages = TIFFMessageSinkPivlo{CodecErrorToHost, CodecWarningToHost, ctx};
    settings.maxSingleAlloc = kCodecAllocationBudget;
    return settings;
}

void CodecErrorToHost(void* job, const char* module, const char* format, va_list args) {
    const auto* ctx = static_cast<const ConversionContext*>(job);
    if (!ctx || !HasSink(ctx, true)) return;
    char text[MESSAGE_BUFFER_SIZE];
    if (!FormatCodecMessage(text, module, format, args)) SendTo(ctx, true, kOverrunNotice);
    SendTo(ctx, true, text);
}

void CodecWarningToHost(void* job, const char* module, const char* format, va_list args) {
    const auto* ctx = static_cast<const ConversionContext*>(job);
    if (!ctx || !HasSink(ctx, false)) return;
    char text[MESSAGE_BUFFER_SIZE];
    if (!FormatCodecMessage(text, module, format, args)) SendTo(ctx, HasSink(ctx, true), kOverrunNotice);
    SendTo(ctx, false, text);
}

}  // namespace zan

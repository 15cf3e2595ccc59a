// Codec messages reach the job's sinks in the style the job chose, cut to
// the message buffer with the overrun notice, through the handlers of the
// job's own codec objects: libtiff's process-wide handlers never hear them
// and are never changed.

#include <gtest/gtest.h>

#include <string>

#include <tiffio.h>

#include "frame/codec_messages.h"
#include "frame_support.h"
#include "testkit/host_source.h"
#include "zantiff/zantiff.h"

namespace {

using namespace zantest;
using Messages = std::vector<CodecMessage>;

constexpr const char* kOverrun = "DANGER OUTPUT MESSAGE BUFFER OVERRUN";

// Sends an error or a warning to the job's sinks as its codec objects do.
void Send(ConversionContext* ctx, bool error, const char* module, const char* format, ...) {
    const TIFFOpenSettingsPivlo settings = zan::CodecSettingsFor(ctx);
    va_list args;
    va_start(args, format);
    (error ? settings.messages.error : settings.messages.warning)(settings.messages.user, module, format, args);
    va_end(args);
}

// "module:text" with code -400 reaches the first-style sinks, or the second
// style's with the job's user data; a null error sink drops errors. The
// process-wide handlers hear nothing, from a real codec object of the job
// either, and stay in force.
TEST(CodecMessages, MessagesReachTheChosenSinksOnly) {
    enum Style { FirstStyle, SecondStyle, NoErrorSink };
    for (const Style style : {FirstStyle, SecondStyle, NoErrorSink}) {
        SCOPED_TRACE(testing::Message() << "style " << style);
        HandlerProbe probe;
        TestHost host;
        if (style == SecondStyle) host.UseExSinks();
        if (style != FirstStyle) host->errorProc = nullptr;  // the first style must not be used
        Send(host.ctx(), true, "TIFFReadDirectory", "Bad value %d for \"%s\"", 7, "Compression");
        Send(host.ctx(), false, "TIFFFetchNormalTag", "Unknown field with tag %u", 33550u);
        const Messages error{{-400, "TIFFReadDirectory:Bad value 7 for \"Compression\""}};
        const Messages warning{{-400, "TIFFFetchNormalTag:Unknown field with tag 33550"}};
        EXPECT_EQ(host.codecErrors, style != NoErrorSink ? error : Messages{});
        EXPECT_EQ(host.codecWarnings, warning);

        // A real codec object of the job: a page it cannot read.
        HostSource source(host, MakePages(1));
        host->pageNumber = 5;
        EXPECT_EQ(zanTIFFGetInfo(host.ctx()), 0);
        EXPECT_EQ(HandlerProbe::errors + HandlerProbe::warnings, 0);
        EXPECT_TRUE(HandlerProbe::InForce());
    }
}

// A message over 511 characters is announced, then delivered cut to 511,
// never inside a UTF-8 character; an overlong module name is cut too; a null
// module name gives an empty prefix. A warning's notice goes to the error
// sink when there is one, otherwise to the warning sink ahead of the warning.
TEST(CodecMessages, LongMessageIsAnnouncedAndCutTo511Characters) {
    enum Kind { Error, Warning, WarningWithoutErrorSink };
    const std::string longModule(700, 'M');
    const struct {
        Kind kind;
        const char* module;
        std::string body;
        std::string delivered;
        bool announced;
    } cases[] = {
        {Error, "module", std::string(600, 'x'), "module:" + std::string(511 - 7, 'x'), true},
        {Error, "m", std::string(509, 'y'), "m:" + std::string(509, 'y'), false},  // just fits
        {Error, "m", std::string(510, 'y'), "m:" + std::string(509, 'y'), true},   // one too many
        {Error, "m", std::string(508, 'a') + "\xC3\xA9\xC3\xA9", "m:" + std::string(508, 'a'), true},
        {Error, longModule.c_str(), "text", std::string(511, 'M'), true},
        {Error, nullptr, "no module", ":no module", false},
        {Warning, "m", std::string(600, 'w'), "m:" + std::string(509, 'w'), true},
        {WarningWithoutErrorSink, "m", std::string(600, 'w'), "m:" + std::string(509, 'w'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ": " << c.delivered.substr(0, 12) << "… of "
                                        << c.delivered.size());
        TestHost host;
        if (c.kind == WarningWithoutErrorSink) {
            host.UseExSinks();
            host->errorProcEx = nullptr;
        }
        Send(host.ctx(), c.kind == Error, c.module, "%s", c.body.c_str());
        Messages errors, warnings;
        (c.kind == Error ? errors : warnings).push_back({-400, c.delivered});
        Messages& noticeSink = c.kind == WarningWithoutErrorSink ? warnings : errors;
        if (c.announced) noticeSink.insert(noticeSink.begin(), {-400, kOverrun});
        EXPECT_EQ(host.codecErrors, errors);
        EXPECT_EQ(host.codecWarnings, warnings);
    }
}

}  // namespace

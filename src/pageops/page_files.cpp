/*
 * Reads a page file's header into its byte order and first IFD, hands both to the page index as a
 * chain source, and turns the index's chain answers into reports. ReadHeader must run before
 * Chain, which copies those two fields.
 */
#include "pageops/page_files.h"

#include <string>

#include "pivlo/pivlo.h"

namespace zan {

HeaderResult PageFile::ReadHeader(ConversionContext* ctx) {
    FileTiffBytes bytes(file, 0, file.size());
    return ReadTiffHeader(ctx, bytes, &order, &firstIfd);
}

ChainSource PageFile::Chain() {
    ChainSource chain;
    chain.stream = file.stream();
    chain.size = file.size();
    chain.order = order;
    chain.firstIfd = firstIfd;
    chain.file = &file;
    return chain;
}

bool CheckChain(ConversionContext* ctx, ChainAnswer answer, const char* who) {
    if (answer == ChainAnswer::Found || answer == ChainAnswer::Beyond) return true;
    const std::string message =
        std::string(who) + (answer == ChainAnswer::Loop ? " directory chain loops." : " directory chain is damaged.");
    zanError(ctx, message.c_str());
    return false;
}

}  // namespace zan

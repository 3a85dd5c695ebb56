// SPDX-License-Identifier: MIT
#include "RunErrorText.h"

#include "TraceReport.h"
#include "TraceTexts.h"

namespace {

// AsTyped counts as IPv4 here. Any and AsTypedElseInet6 are not tied to one family, so their text
// names none.
std::string NoAddressText(TTargetFamily family) {
    switch (family) {
    case TTargetFamily::Inet:
    case TTargetFamily::AsTyped:
        return "no IPv4 address";
    case TTargetFamily::Inet6:
        return "no IPv6 address";
    case TTargetFamily::Any:
    case TTargetFamily::AsTypedElseInet6:
        break;
    }
    return "no address";
}

// Only WSANO_DATA depends on the family: the name exists but has no address of the kind asked for.
// A code outside the list still gets a text, so the line never ends after the colon.
std::string ResolverFailureText(std::int32_t code, TTargetFamily family) {
    switch (code) {
    case WSAHOST_NOT_FOUND:
        return "name not found";
    case WSANO_DATA:
        return NoAddressText(family);
    case WSATRY_AGAIN:
        return "the name server did not answer";
    case WSANO_RECOVERY:
        return "the name server refused or failed the query";
    case WSAENETDOWN:
        return "the network is down";
    default:
        break;
    }
    return "no usable address";
}

} // namespace

std::string RunErrorText(const TRunRecord& run, TTargetFamily family) {
    if (run.errorCode == kUnresolvedTargetCode) {
        // The target as typed, but one line: a control character in it shows as "?".
        std::string target = run.target;
        // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative,
        // compare below 0x20 and turn into "?".
        for (char& c : target)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        return target + ": " + ResolverFailureText(run.resolverError, family);
    }
    return OutcomeLine(run);
}

// SPDX-License-Identifier: MIT
#include "AsnLookup.h"

#include "AbandonableLookup.h"
#include "AsnRecord.h"
#include "TxtLookup.h"

// Builds the query name for an address and fetches its TXT record through RunAbandonableLookup; a
// timeout and a stop both give empty text.
std::string LookUpOriginText(const std::string& address, const std::string& zone,
                             const std::string& zone6, std::chrono::nanoseconds deadline,
                             const TEvent& stop) {
    const std::string name = AsnQueryName(address, zone, zone6);
    if (name.empty())
        return {};
    // The lambda holds its own copy of name, since an abandoned lookup can outlive this call.
    const TLookupResult result =
        RunAbandonableLookup([name] { return LookupTxt(name); }, deadline, &stop);
    return result.End == TLookupEnd::Answered ? result.Text : std::string();
}

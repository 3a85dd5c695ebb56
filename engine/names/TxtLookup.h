// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The text of name's first DNS TXT record (its strings joined), asked through the system
// resolver's configuration (resolv.conf); empty when there is none or the query fails.
// Blocks as long as the resolver's own time-outs: callers run it as an abandonable lookup.
std::string LookupTxt(const std::string& name);

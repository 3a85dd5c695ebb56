// SPDX-License-Identifier: MIT
// Fuzz entry point of the private-profile text rules: the input is a settings file as found
// on disk, edited by hand or damaged. Reading and writing must hold their promises on it.
#include "IniFiles.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Require(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The same text as an integer value: the default is used only when it does not parse.
    const std::int32_t a = IniParseInteger(text, 1);
    const std::int32_t b = IniParseInteger(text, 2);
    Require(a == b || (a == 1 && b == 2));

    const auto host = IniFindValue(text, "Options", "HostAddress");
    Require(!host || host->size() <= kIniMaxValueLength);

    // A write is found again and disturbs no other key.
    const std::string written = IniSetValue(text, "Position", "Left", "12");
    Require(IniFindValue(written, "position", "LEFT") == "12");
    Require(IniFindValue(written, "Options", "HostAddress") == host);

    const std::string added = IniSetValue(text, "Options", "Timeout", "2500");
    Require(IniFindValue(added, "Options", "Timeout") == "2500");
    Require(IniFindValue(added, "Position", "Left") == IniFindValue(text, "Position", "Left"));
    return 0;
}

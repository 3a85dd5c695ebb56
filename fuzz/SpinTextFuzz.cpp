// SPDX-License-Identifier: MIT
// Arbitrary text through the field's reader, and what it reads written back: the reader
// must never crash, and an integer value must read back as itself (a hex one too, unless
// negative: those are written as sixteen digits, beyond what a hex text reads).
#include "SpinValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the value type and the separator, the rest is the text.
    const auto type = static_cast<TValueType>(data[0] % 3);
    const QChar separator = (data[0] & 4) ? QChar(u',') : QChar(u'.');
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    const auto value = ReadSpinText(text, type, separator);
    if (!value)
        return 0;
    const QString written = WriteSpinText(*value, type, 2, separator);
    const auto again = ReadSpinText(written, type, separator);
    const bool exact = type == vtInteger || (type == vtHex && *value >= 0);
    if (exact && (!again || *again != *value))
        std::abort();
    if (!exact && type == vtFloat && !again)
        std::abort();
    return 0;
}

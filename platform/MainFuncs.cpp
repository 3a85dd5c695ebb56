// SPDX-License-Identifier: MIT
#include "MainFuncs.h"

#include <malloc.h>

namespace {

// Returns free heap memory to the system after calling one optional observer; null means none is
// set.
TTrimObserver trimObserver = nullptr;

} // namespace

void TrimWorkingSet() {
    if (trimObserver != nullptr)
        trimObserver();
    ::malloc_trim(0);
}

void SetTrimWorkingSetObserver(TTrimObserver observer) { trimObserver = observer; }

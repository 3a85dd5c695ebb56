// SPDX-License-Identifier: MIT
#pragma once

// Asks the system to give back as much of the process's memory as it can. Here, where no
// working-set service exists, that is the heap's free memory (malloc_trim). Never fails.
void TrimWorkingSet();

// Called at the start of every TrimWorkingSet, so that start-up can be watched (tests); none
// by default. Set and cleared on the main thread only.
using TTrimObserver = void (*)();
void SetTrimWorkingSetObserver(TTrimObserver observer);

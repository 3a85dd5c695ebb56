// SPDX-License-Identifier: MIT
#pragma once

#include <linux/capability.h>

// Takes capability out of the calling thread's effective set, keeping it permitted: the
// thread, and threads it starts later, work as without it, while a program they execute as
// root gets its full set again. Throws TLabError when the system refuses.
void DropEffectiveCapability(int capability);

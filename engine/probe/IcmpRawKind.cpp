// SPDX-License-Identifier: MIT
#include "IcmpSocketKinds.h"

// A raw socket receives ICMP errors as ordinary messages: none is left pending on it.
bool TIcmpRawKind::RepeatsAfterPendingError() const { return false; }

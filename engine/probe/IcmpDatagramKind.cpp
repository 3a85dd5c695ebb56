// SPDX-License-Identifier: MIT
#include "IcmpSocketKinds.h"

// An ICMP error about one of its requests leaves the socket a pending error, which the next
// send returns instead of sending; reading the error queue clears it.
bool TIcmpDatagramKind::RepeatsAfterPendingError() const { return true; }

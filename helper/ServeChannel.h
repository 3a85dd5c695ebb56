// SPDX-License-Identifier: MIT
#pragma once

class TProbeServer;

// The helper's serving loop: reads request records from channel, sends the probes they ask
// for on socket, and writes back the records TProbeServer decides on, until the channel
// closes (the caller finished or died) or nothing was asked for kHelperIdleExitMs. Returns
// the exit status: 0 after an orderly end, 1 when the system failed it.
int ServeChannel(int channel, int socket, int family, TProbeServer& server);

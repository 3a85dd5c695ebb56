// SPDX-License-Identifier: MIT
#pragma once

// What the capability helper gives up once its raw socket is open, in this order: every
// capability in every set, the right to gain any again (no-new-privileges), and every
// system call but the few its serving loop makes. Each returns false, errno set, when the
// system refused; the helper then ends rather than serve unconfined.

bool DropAllCapabilities();
bool ForbidNewPrivileges();
// family: the raw socket's (AF_INET or AF_INET6), whose one per-probe option stays allowed;
// rawSocket: its descriptor, the only one recvmsg may read.
bool ConfineSystemCalls(int family, int rawSocket);

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The tooltip of " ICMP CreateFile, Error: N": what the refusal means in plain words and,
// where a permission is missing, how an administrator grants it. code: the system's error
// number; helperPath: where the capability helper is looked for; pingGroupRange: the
// current value of net.ipv4.ping_group_range, empty when unknown.
QString SocketRefusedHint(int code, const QString& helperPath, const QString& pingGroupRange);

// The same for this system: its helper path and its ping group range as they are now.
QString SocketRefusedHint(int code);

// SPDX-License-Identifier: MIT
#include "SocketRefusedHint.h"

#include "IcmpHelper.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kPingGroupRangeFile = "/proc/sys/net/ipv4/ping_group_range";

// The kernel separates the two numbers by a tab and ends with a newline: "1\t0\n" becomes "1 0". A
// file that cannot be opened gives an empty text, for which the hint leaves out its "now" part.
QString PingGroupRange() {
    QFile file(QString::fromLatin1(kPingGroupRangeFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).simplified();
}

} // namespace

QString SocketRefusedHint(int code, const QString& helperPath, const QString& pingGroupRange) {
    const QString helper = helperPath.isEmpty()
                               ? QStringLiteral("libexec/hopwarden/hopwarden-icmp-helper")
                               : helperPath;
    // These two codes mean a missing permission. For others the advice on capabilities and groups
    // would mislead, so the system's own description is given instead.
    if (code != EACCES && code != EPERM)
        return QStringLiteral("The system refused an ICMP socket (error %1: %2), so no trace "
                              "could start.")
            .arg(code)
            .arg(QString::fromLocal8Bit(std::strerror(code)));
    const QString range =
        pingGroupRange.isEmpty() ? QString() : QStringLiteral(" (now \"%1\")").arg(pingGroupRange);
    // The code fills %1 first; the two texts then fill %2 and both places of %3 in a single pass,
    // so a "%" followed by a digit in the helper's path is not taken for another marker.
    return QStringLiteral(
               "This user may not send ICMP echo requests, so no trace could start (error %1: "
               "permission denied). None of the three ways is open:\n"
               "- an ICMP datagram socket: none of this user's groups is in the range "
               "net.ipv4.ping_group_range%2;\n"
               "- a raw ICMP socket: the program has no CAP_NET_RAW;\n"
               "- the helper %3: it lacks the capability cap_net_raw, or is missing.\n"
               "An administrator fixes it in either of two ways, as root:\n"
               "    setcap cap_net_raw=ep %3\n"
               "or admit every group to datagram ICMP sockets, now and at each boot:\n"
               "    echo 'net.ipv4.ping_group_range = 0 2147483647' > "
               "/etc/sysctl.d/60-ping.conf\n"
               "    sysctl --system")
        .arg(code)
        .arg(range, helper);
}

// The helper's path and the range are looked up on each call, so a changed range shows in the next
// hint.
QString SocketRefusedHint(int code) {
    return SocketRefusedHint(code, QString::fromStdString(IcmpHelperPath()), PingGroupRange());
}

// SPDX-License-Identifier: MIT
#include "DnsTools.h"
#include "TraceTexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace {

// One row of a code table, used for both the ICMP and the Winsock texts. The two tables overlap in
// their numbers: 11001 is "~IP BUF TOO_SMALL" as an ICMP status but "~Authoritative Answer Host
// not found." as a Winsock error, so a code must go to the function of its own table. The last
// test joins on before that step, turning resolver outcomes into Winsock codes.
struct CodeText {
    std::int32_t code;
    const char* text;
};

// The texts are compared character by character, including their uneven mix of blanks and
// underscores. The unknown codes sit on both sides of each run of rows, such as 11024 after 11023
// and 11049 and 11051 around 11050, so a range check that is off by one shows up. The INT32
// extremes catch arithmetic on the code that would overflow.
TEST(IcmpStatusTextTest, EveryCodeOfTheTableAndItsNeighbours) {
    const CodeText cases[] = {
        {0, "~IP SUCCESS"},
        {11001, "~IP BUF TOO_SMALL"},
        {11002, "~IP DEST NET UNREACHABLE"},
        {11003, "~IP DEST HOST UNREACHABLE"},
        {11004, "~IP DEST PROT UNREACHABLE"},
        {11005, "~IP DEST PORT UNREACHABLE"},
        {11006, "~IP NO RESOURCES"},
        {11007, "~IP BAD OPTION"},
        {11008, "~IP HW_ERROR"},
        {11009, "~IP PACKET TOO_BIG"},
        {11010, "~IP REQ TIMED OUT"},
        {11011, "~IP BAD REQ"},
        {11012, "~IP BAD ROUTE"},
        {11013, "~IP TTL EXPIRED TRANSIT"},
        {11014, "~IP TTL EXPIRED REASSEM"},
        {11015, "~IP PARAM_PROBLEM"},
        {11016, "~IP SOURCE QUENCH"},
        {11017, "~IP OPTION TOO_BIG"},
        {11018, "~IP BAD DESTINATION"},
        {11019, "~IP ADDR DELETED"},
        {11020, "~IP SPEC MTU CHANGE"},
        {11021, "~IP MTU_CHANGE"},
        {11022, "~IP UNLOAD"},
        {11023, "~IP ADDR ADDED"},
        {11050, "~IP GENERAL FAILURE"},
        {11255, "~IP PENDING"},
        // Neighbours of the table's rows fall through to the catch-all, unmarked.
        {1, "UNKNOWN ERROR"},
        {-1, "UNKNOWN ERROR"},
        {-11010, "UNKNOWN ERROR"},
        {11000, "UNKNOWN ERROR"},
        {11024, "UNKNOWN ERROR"},
        {11049, "UNKNOWN ERROR"},
        {11051, "UNKNOWN ERROR"},
        {11254, "UNKNOWN ERROR"},
        {11256, "UNKNOWN ERROR"},
        {INT32_MIN, "UNKNOWN ERROR"},
        {INT32_MAX, "UNKNOWN ERROR"},
    };
    for (const CodeText& entry : cases)
        EXPECT_EQ(IcmpStatusText(entry.code), entry.text) << "code " << entry.code;
}

// The catch-all is spelled differently here, "Unknown Error" rather than capitals. Codes 0 and
// 11010 have texts as ICMP statuses but none in this table.
TEST(WinsockErrorTextTest, EveryCodeOfTheTableAndItsNeighbours) {
    const CodeText cases[] = {
        {10004, "~The (blocking) call was canceled using WSACancelBlockingCall."},
        {10022, "~The Windows Sockets version specified by the application is not supported by "
                "this DLL."},
        {10036, "~A blocking Windows Sockets operation is in progress."},
        {10050, "~The Windows Sockets implementation has detected that the network subsystem has "
                "failed."},
        {10091, "~Indicates that the underlying network subsystem is not ready for network "
                "communication."},
        {10092, "~The version of Windows Sockets support requested is not provided by this "
                "particular Windows Sockets implementation."},
        {10093, "~A successful WSAStartup must occur before using this function."},
        {11001, "~Authoritative Answer Host not found."},
        {11002, "~Non-Authoritative Host not found, or SERVERFAIL."},
        {11003, "~Nonrecoverable errors: FORMERR, REFUSED, NOTIMP."},
        {11004, "~Valid name, no data record of requested type."},
        {0, "Unknown Error"},
        {-1, "Unknown Error"},
        {10003, "Unknown Error"},
        {10005, "Unknown Error"},
        {10090, "Unknown Error"},
        {10094, "Unknown Error"},
        {11000, "Unknown Error"},
        {11005, "Unknown Error"},
        {11010, "Unknown Error"},
    };
    for (const CodeText& entry : cases)
        EXPECT_EQ(WinsockErrorText(entry.code), entry.text) << "code " << entry.code;
}

// ResolverErrorCode turns a getaddrinfo result into a Winsock code. Several results may share one
// code: EAI_NODATA and EAI_ADDRFAMILY both become WSANO_DATA.
TEST(ResolverErrorCodeTest, ResolverOutcomesTakeTheirCodes) {
    struct Case {
        int eai;
        // Matters for EAI_SYSTEM, where getaddrinfo leaves the real reason in errno: EINTR becomes
        // WSAEINTR, ENETDOWN becomes WSAENETDOWN.
        int savedErrno;
        std::int32_t code;
    };
    const Case cases[] = {
        {EAI_NONAME, 0, WSAHOST_NOT_FOUND},  {EAI_AGAIN, 0, WSATRY_AGAIN},
        {EAI_FAIL, 0, WSANO_RECOVERY},       {EAI_NODATA, 0, WSANO_DATA},
        {EAI_ADDRFAMILY, 0, WSANO_DATA},     {EAI_SYSTEM, EINTR, WSAEINTR},
        {EAI_SYSTEM, ENETDOWN, WSAENETDOWN},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(ResolverErrorCode(entry.eai, entry.savedErrno), entry.code)
            << "EAI " << entry.eai << " errno " << entry.savedErrno;
    // Failures no code fits read as the catch-all.
    for (const int eai : {EAI_MEMORY, EAI_SERVICE, EAI_SOCKTYPE, EAI_OVERFLOW})
        EXPECT_EQ(WinsockErrorText(ResolverErrorCode(eai, 0)), "Unknown Error") << eai;
    // EAI_SYSTEM falls through as well when its errno, here EIO, has no counterpart in the table.
    EXPECT_EQ(WinsockErrorText(ResolverErrorCode(EAI_SYSTEM, EIO)), "Unknown Error");
}

} // namespace

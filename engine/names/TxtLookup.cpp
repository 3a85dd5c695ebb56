// SPDX-License-Identifier: MIT
#include "TxtLookup.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <array>

// Implementation notes: getaddrinfo knows no TXT records, so this asks the DNS resolver
// library directly, with a resolver state of its own per call (res_ninit), which keeps
// concurrent lookups apart.

std::string LookupTxt(const std::string& name) {
    struct __res_state state {};
    if (::res_ninit(&state) != 0)
        return {};
    std::array<unsigned char, 4096> answer{};
    const int length = ::res_nquery(&state, name.c_str(), ns_c_in, ns_t_txt, answer.data(),
                                    static_cast<int>(answer.size()));
    std::string text;
    ns_msg message{};
    if (length > 0 && ::ns_initparse(answer.data(), length, &message) == 0) {
        const int records = ns_msg_count(message, ns_s_an);
        for (int i = 0; i < records && text.empty(); ++i) {
            ns_rr record{};
            if (::ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_txt)
                continue;
            // Character strings: a length byte, then that many bytes.
            const unsigned char* data = ns_rr_rdata(record);
            const unsigned char* const end = data + ns_rr_rdlen(record);
            while (data < end) {
                const std::size_t size = *data++;
                if (size > static_cast<std::size_t>(end - data))
                    break;
                text.append(reinterpret_cast<const char*>(data), size);
                data += size;
            }
        }
    }
    ::res_nclose(&state);
    return text;
}

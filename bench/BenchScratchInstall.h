// SPDX-License-Identifier: MIT
#pragma once

// hopwarden-trace and its capability helper laid out as installed in a scratch folder, the
// helper with cap_net_raw=ep, so that an ordinary user ("nobody") traces through it. A bench
// that includes this defines HOPWARDEN_TRACE_PROGRAM, HOPWARDEN_ICMP_HELPER and
// HOPWARDEN_HELPER_FROM_BINDIR (see CMakeLists.txt).

#include "LabProcess.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// The programs measured: this build's, or others given on the command line (a build of an
// earlier version, for a comparison).
struct TPrograms {
    std::string trace = HOPWARDEN_TRACE_PROGRAM;
    std::string helper = HOPWARDEN_ICMP_HELPER;
};

// Empty Trace() when that cannot be had; Refusal() then says why.
class TScratchInstall {
public:
    explicit TScratchInstall(const TPrograms& programs) {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/hopwarden-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        FRoot = pattern;
        fs::permissions(FRoot, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        const fs::path bin = FRoot / "bin";
        const fs::path helper = bin / HOPWARDEN_HELPER_FROM_BINDIR;
        fs::create_directories(helper.parent_path());
        for (fs::path folder = helper.parent_path(); folder != FRoot; folder = folder.parent_path())
            fs::permissions(folder,
                            fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec,
                            fs::perm_options::add);
        fs::copy_file(programs.trace, bin / "hopwarden-trace");
        fs::copy_file(programs.helper, helper);
        const TLabCommandResult granted = LabRun({"setcap", "cap_net_raw=ep", helper.string()});
        if (granted.exitCode == 0)
            FTrace = (bin / "hopwarden-trace").string();
        else
            FRefusal = "setcap failed: " + granted.errors;
    }
    ~TScratchInstall() {
        std::error_code ignored;
        if (!FRoot.empty())
            std::filesystem::remove_all(FRoot, ignored);
    }
    TScratchInstall(const TScratchInstall&) = delete;
    TScratchInstall& operator=(const TScratchInstall&) = delete;
    const std::string& Trace() const { return FTrace; }
    const std::string& Refusal() const { return FRefusal; }

private:
    std::filesystem::path FRoot;
    std::string FTrace;
    std::string FRefusal;
};

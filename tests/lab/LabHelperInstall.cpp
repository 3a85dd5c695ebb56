// SPDX-License-Identifier: MIT
#include "LabHelperInstall.h"

#include "LabPrerequisites.h"
#include "LabProcess.h"
#include "LabTestRunner.h"
#include "ScratchFiles.h"

#include <cstdio>

namespace fs = std::filesystem;

// Puts a copy of the helper at a path, grants it its capability and reports failure as a reason
// string, empty on success. The test main tries the same install in a scratch folder to choose
// between skipping and running.
const char* HelperProgram() { return HOPWARDEN_ICMP_HELPER; }

std::string InstallHelperWithCapability(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // A failed copy throws instead of returning a reason.
    fs::copy_file(HelperProgram(), path, fs::copy_options::overwrite_existing);
    const TLabCommandResult granted = LabRun({"setcap", "cap_net_raw=ep", path.string()});
    if (granted.exitCode != 0)
        return "setcap cap_net_raw=ep " + path.string() + " failed (exit " +
               std::to_string(granted.exitCode) + "): " + granted.errors +
               " (a file system without file capabilities?)";
    // Exit code 0 from setcap is not enough: the capability is read back from the file.
    const TLabCommandResult shown = LabRun({"getcap", path.string()});
    if (shown.output.find("cap_net_raw=ep") == std::string::npos)
        return "the file system dropped the capability of " + path.string() + ": " + shown.output;
    return {};
}

std::string FileCapabilitiesMissing() {
    ScratchDir scratch;
    return InstallHelperWithCapability(scratch / "probe");
}

int RunLabHelperTests(int argc, char** argv) {
    // With lab prerequisites missing, the probe is passed over and RunLabTests is called directly.
    if (LabPrerequisitesMissing().empty()) {
        const std::string missing = FileCapabilitiesMissing();
        if (!missing.empty()) {
            std::printf("SKIPPED: %s\n", missing.c_str());
            return kLabSkipExitCode;
        }
    }
    return RunLabTests(argc, argv);
}

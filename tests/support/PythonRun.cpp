// SPDX-License-Identifier: MIT
#include "PythonRun.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

// Runs a script through a shell pipe: RunPython writes script and input to scratch files, reads
// all output, then checks the exit status. The scratch folder must outlive the child, which reads
// both files from it.
const char* const kJsonCanonicalScript =
    "import json, sys\n"
    "data = sys.stdin.buffer.read()\n"
    "assert data.endswith(b'\\n') and data.count(b'\\n') == 1, 'not one line'\n"
    "value = json.loads(data.decode('utf-8'))\n"
    "print(json.dumps(value, sort_keys=True, ensure_ascii=True))\n";

std::string RunPython(const std::string& script, const std::string& input) {
    ScratchDir scratch;
    const auto scriptPath = scratch / "check.py";
    const auto inputPath = scratch / "input";
    std::ofstream(scriptPath) << script;
    std::ofstream(inputPath, std::ios::binary) << input;
    // popen gives a pipe in one direction only, so the input comes from a file, and 2>&1 brings
    // tracebacks into the returned text.
    const std::string commandLine = std::string(HOPWARDEN_PYTHON3) + " " + scriptPath.string() +
                                    " < " + inputPath.string() + " 2>&1";
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << HOPWARDEN_PYTHON3;
        return {};
    }
    std::string output;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, count);
    const int status = ::pclose(pipe);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << "\ninput:\n" << input;
    return output;
}

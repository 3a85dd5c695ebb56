// SPDX-License-Identifier: MIT
// Runs a fuzz target's entry point over seed inputs without libFuzzer: every file named on
// the command line or found in a directory named there, and every prefix of each, each in
// a buffer of exactly its own size so that a sanitizer build sees any read past the end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void RunExactly(const std::vector<std::uint8_t>& input, std::size_t size) {
    // Heap-allocated at the exact size: no slack after the last byte.
    auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0)
        std::memcpy(copy.get(), input.data(), size);
    LLVMFuzzerTestOneInput(copy.get(), size);
}

bool Replay(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(stream)),
                                          std::istreambuf_iterator<char>());
    for (std::size_t size = 0; size <= input.size(); ++size)
        RunExactly(input, size);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    ok = Replay(entry.path()) && ok;
                    ++replayed;
                }
            }
        } else {
            ok = Replay(path) && ok;
            ++replayed;
        }
    }
    // No seed at all is a broken set-up, not a pass.
    if (replayed == 0) {
        std::fprintf(stderr, "usage: %s SEED_FILE_OR_DIRECTORY...; no seed input found\n",
                     argc > 0 ? argv[0] : "replay");
        return 2;
    }
    std::printf("replayed %d seed inputs and their prefixes\n", replayed);
    return ok ? 0 : 1;
}

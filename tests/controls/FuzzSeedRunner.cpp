// Runs the fuzz target over its seed inputs, so that they are checked on every build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds each seed file, read whole as raw bytes, to the libFuzzer entry point without the fuzzing
// engine, and counts the files.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main() {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SPIN_FUZZ_SEEDS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++seeds;
    }
    // An empty directory is a failure, as a run that checked nothing would otherwise pass.
    if (seeds == 0) {
        std::fprintf(stderr, "no seed inputs in %s\n", SPIN_FUZZ_SEEDS);
        return 1;
    }
    std::printf("%d seed inputs ran\n", seeds);
    return 0;
}

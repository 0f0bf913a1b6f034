// Replays fuzz inputs (the seed corpus and every input the fuzzer ever found) without
// libFuzzer, so they run as regression tests in every build, native, cross and sanitized.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Each input runs once; a failed invariant aborts the run, naming the input on the line before.
// What was replayed is printed: every folder with the number of inputs taken from it.
int main(int argc, char** argv) {
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> data(std::istreambuf_iterator<char>(in), {});
            std::fprintf(stderr, "%s\n", entry.path().c_str());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++files;
        }
        std::printf("%s: %d inputs replayed\n", argv[i], files);
        total += files;
    }
    return total > 0 ? 0 : 1;
}

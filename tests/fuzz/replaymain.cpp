// Without libFuzzer, a fuzz target runs the files it is given, and the files
// of the folders it is given, once each through the same checks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void runFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Cannot read %s\n", path.c_str());
        std::exit(1);
    }
    // Stream buffer iterators take the bytes raw; formatted reading would skip whitespace and
    // change the input.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // Told before the run, so when a check aborts, the last such line names the input at fault.
    std::fprintf(stderr, "Running %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Directory iteration has no set order; sorting makes each replay run the files in the
            // same sequence. Subfolders are not entered.
            std::sort(files.begin(), files.end());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto &file : files)
            runFile(file);
        count += files.size();
    }
    std::fprintf(stderr, "%zu inputs passed\n", count);
    // A run without inputs fails, so an empty corpus folder cannot pass for a success. A folder of
    // three files plus one file named directly counts 4 and returns 0.
    return count > 0 ? 0 : 1;
}

// Runs a fuzz target over files and folders of inputs without a fuzzing
// engine: the corpus replay of the regular test suite, under whatever
// sanitizers the build has. Exits non-zero when an argument cannot be read;
// an input that breaks an oracle aborts with the oracle's message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replay %s\n", path.c_str());
  // A copy of exactly the input's size, so reading past it is caught.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(argument, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argument)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) count += runFile(file) ? 1 : 0;
    } else if (!runFile(argument)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    } else {
      ++count;
    }
  }
  std::fprintf(stderr, "replayed %d inputs\n", count);
  return 0;
}

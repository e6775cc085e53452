/*
 * Reads and writes whole files for tests, throwing std::runtime_error when a file cannot be opened
 * or fully written.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quintark::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  // Streaming the whole buffer copies every byte, zero bytes included, because the stream is
  // binary; an empty file gives an empty string.
  text << in.rdbuf();
  return text.str();
}

void writeTextFile(const std::filesystem::path& path, const std::string& text, unsigned mode) {
  // The mode given to open applies only when the file is created, and the umask reduces it, so
  // chmod sets it again after the file is closed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("open " + path.string());
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

}  // namespace quintark::testing

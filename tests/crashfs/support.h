#pragma once

// File steps for the crash file system's tests; each throws on failure.

#include <map>
#include <string>

namespace quintark::testing {

void writeFile(const std::string& path, const std::string& content, bool flush);
void appendFile(const std::string& path, const std::string& content);
// fsync through a descriptor of its own (a folder's reaches the file system as fsyncdir).
void flush(const std::string& path);
void renameWith(const std::string& from, const std::string& to, unsigned flags);

// Every entry below `root`, by relative path: a file's content, "<folder>",
// "-> target" for a symbolic link, "<fifo>".
std::map<std::string, std::string> tree(const std::string& root);

}  // namespace quintark::testing

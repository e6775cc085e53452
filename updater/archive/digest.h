#pragma once

#include <array>
#include <cstddef>
#include <optional>

struct evp_md_ctx_st;

// A SHA-256 taken while the data streams past, so that nothing is read twice
// to learn it.
namespace updater::archive {

using Digest = std::array<unsigned char, 32>;

class StreamDigest {
 public:
  StreamDigest();
  StreamDigest(const StreamDigest&) = delete;
  StreamDigest& operator=(const StreamDigest&) = delete;
  ~StreamDigest();

  void update(const char* data, std::size_t size);
  // The digest of everything given; none when the library failed at any step.
  std::optional<Digest> finish();

 private:
  evp_md_ctx_st* context_;
  bool failed_ = false;
};

}  // namespace updater::archive

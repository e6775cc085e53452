// Errors in assertions: outcomes compared by code, and failed expectations
// that show the sentence rather than a number.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "updater/system/error.h"

namespace updater {

inline void PrintTo(ErrorCode code, std::ostream* out) {
  if (code == ErrorCode::verbatim) {
    *out << "(verbatim)";
  } else {
    *out << '"' << sentenceOf(code) << '"';
  }
}

inline void PrintTo(const Error& error, std::ostream* out) { *out << '"' << error.text() << '"'; }

}  // namespace updater

namespace updater::testing {

// The code `outcome` failed with; nothing when it succeeded.
template <class T>
std::optional<ErrorCode> codeOf(const Result<T>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error().code;
}

// `code`, with no folder and no cause.
inline Error coded(ErrorCode code) { return Error{code, {}, {}}; }

// `code` wrapping the sentence of `cause`, naming `path` where its sentence names a folder.
inline Error wrapping(ErrorCode code, ErrorCode cause, std::string path = {}) {
  return wrapAt(code, std::move(path), coded(cause));
}

// The error `outcome` failed with; nothing when it succeeded.
template <class T>
std::optional<Error> errorOf(const Result<T>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

}  // namespace updater::testing

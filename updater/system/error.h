#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace updater {

// Why an updater operation failed. Each code has one sentence (sentenceOf);
// the sentences are what the user reads in the result's "message".
enum class ErrorCode : std::uint8_t {
  verbatim,  // no sentence of its own: the detail is the whole text (a system error, a tool's output)

  // The job and its plan.
  badJobFolder,
  badPlan,
  badProcess,
  badApplicationPath,
  candidateExists,
  preparedMissing,
  installRunning,
  lockUnavailable,  // wraps the cause

  // The signed release.
  notAuthentic,
  badFormatOrOlder,
  otherProduct,
  quintarkNeedsMacOS,
  notForThisComputer,

  // The downloaded artifact.
  artifactMissingOrChanged,
  artifactDigestMismatch,
  badWindowsProgram,
  badUpdateArchive,
  badDiskImage,

  // Extracting the online archive.
  tooManyFiles,
  unsafeArchivePath,
  updateTooLarge,
  brokenArchiveLink,
  linkLeavesApplication,
  badFileType,
  archivedSizeChanged,
  unsafeLinkChain,

  // The staged tree against the online archive.
  notOurPackage,
  unsafeStagedName,
  repeatedFile,
  stagedLinkChanged,
  stagedFileChanged,
  stagedContentChanged,
  extraStagedFile,

  // Bundles: the destination, the running application's and the candidate.
  chooseApplication,
  applicationFolderUnavailable,
  otherApplication,
  versionMismatch,
  signatureInvalid,
  wrongProcessor,
  componentsMissing,

  // The swap, the new version's start, the rollback and the recovery.
  stillRunning,
  backupExists,
  previousNotSaved,      // wraps the cause
  applicationKeptAt,     // names a folder, wraps the cause
  closeNewVersion,       // names a folder, wraps the cause
  previousKeptAt,        // names a folder, wraps the cause
  newVersionNotStarted,  // wraps the cause
  restoredNotRestarted,  // wraps the cause
  noConfirmation,
  wrongConfirmation,
  interrupted,
  journalDamaged,
  foldersChanged,
};

// The sentence of `code`, "%s" standing for the folder it names and "%w" for
// the cause it wraps ("text: %w"). Empty for a value that is no code.
std::string_view sentenceOf(ErrorCode code);

// The one error value every updater operation returns: a code, and what the
// sentence leaves open.
struct Error {
  ErrorCode code = ErrorCode::verbatim;
  std::string path;    // the folder the sentence names (its "%s")
  std::string detail;  // the wrapped cause's text (its "%w"), or the whole text of a verbatim error
  // The message: the sentence with the folder and the cause put in.
  std::string text() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(ErrorCode code) { return fail(Error{code, {}, {}}); }

// An error in words of its own (a system's or a tool's), outside the sentences.
inline Error verbatimError(std::string text) { return Error{ErrorCode::verbatim, {}, std::move(text)}; }

// "sentence: cause"
inline Error wrap(ErrorCode code, const Error& cause) { return Error{code, {}, cause.text()}; }

// The sentence naming `path`, then ": cause".
inline Error wrapAt(ErrorCode code, std::string path, const Error& cause) {
  return Error{code, std::move(path), cause.text()};
}

// The system's own text for a failed operation, in the form "op path: reason".
inline Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(err);
  return verbatimError(std::move(text));
}

}  // namespace updater

/*
 * Defines both entry points so that each returns a failure with a fixed message and ignores its
 * arguments.
 */
#include "updater/archive_zip.h"

namespace updater {

Result<> extractOnlineZip(const std::string&, const std::string&) { return fail("not implemented yet"); }

Result<> verifyCandidateArchive(const std::string&, const std::string&) { return fail("not implemented yet"); }

}  // namespace updater

#pragma once

// The control file's language: one command a line, written to the control
// file at the mount's root; reading it gives the status. Commands:
//   cut [keep=K]           drop what is not durable; the power stays on
//   off [keep=K]           the same, and every later request fails with EIO
//   on                     the power back on after "off" or an armed cut
//   arm N [keep=K]         "off" right after operation number N
//   disarm                 forget an armed cut
//   sync                   make everything durable (as a clean unmount would)
//   fail fsyncdir|none     every later folder flush fails with EIO (nothing
//                          becomes durable through it), or no longer
// keep=K: changes of operations numbered up to K survive as well.

#include <string_view>

namespace crashfs {

class FileSystem;

// Runs every line of `text`. Returns 0, or an errno value for the first line
// that failed (EINVAL for one that is not a command).
int runControlCommands(FileSystem& fileSystem, std::string_view text);

}  // namespace crashfs

#pragma once

#include <string>

#include "updater/system/error.h"
#include "updater/system/json_input.h"

namespace updater {

// The files the updater itself writes into a job folder ("prepared.json",
// "result.json", "journal.json"), always relative to the folder held open
// since its checks. Only the updater writes these names, so a ".part" found
// there is what a killed run left: it is removed (the name, never what a
// link there leads to) before the file is written through a fresh one. Once
// renamed into place the folder is flushed, so the name survives a power cut.
// Errors name the file under `directory`, the folder's path.
Result<> writeJobFile(int jobFolder, const std::string& directory, const std::string& name, const Json& value);

// Removes such a file (the name, never what a link there leads to) and, when
// there was one, flushes the folder so that it stays removed. Nothing there
// is success.
Result<> removeJobFile(int jobFolder, const std::string& directory, const std::string& name);

}  // namespace updater

// A private directory (mode 0700) for the files that cross the admin connection: a
// download is received into a file there and read back, an upload is written there first.
#pragma once

#include <string>

namespace orvane::web {

// Creates the directory under $TMPDIR (or /tmp). False with a sentence in `error`.
bool OpenScratch(std::string* error);
// Removes the directory and what is left in it.
void RemoveScratch();
// A new empty file of its own in the directory ("" when none can be made).
std::string ScratchFile();

bool ReadWholeFile(const std::string& path, std::string* data);
bool WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace orvane::web

// Helpers shared by the files of this folder (not part of its interface).
//
// Reading: only regular files are opened, and the open itself never waits (a FIFO, a
// device or a directory dropped where a file is expected fails at once).
#pragma once

#include <cstdio>
#include <string>

namespace orvane::maps_internal {

// Reads one line into `line`: the bytes up to the next line feed, cut at the first CR or
// LF, at most `max` characters kept (the rest of a longer line is read and dropped).
// `overlong` tells whether characters were dropped. False at the end of the file with
// nothing read, or on a read error (ferror tells which).
bool ReadLine(std::FILE* file, std::string& line, std::size_t max, bool* overlong = nullptr);

// The parts of ResetMaps.
void ResetDiscovery();
void ResetRotation();

}  // namespace orvane::maps_internal

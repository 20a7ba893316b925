// Changing the process-wide records from a test, one field at a time, through the named
// setters the daemon itself uses.
#pragma once

#include <string>

#include "base/options.h"

namespace orvane::test {

template <typename Field, typename Value>
void SetOption(Field DaemonOptions::*field, Value value) {
    DaemonOptions options = Options();
    options.*field = value;
    SetOptions(options);
}

template <typename Value>
void SetPath(std::string DaemonPaths::*field, Value value) {
    DaemonPaths paths = Paths();
    paths.*field = value;
    SetPaths(paths);
}

}  // namespace orvane::test

// Routes the daemon's log into a temporary file for one test and reads it back.
#pragma once

#include <string>

#include "base/log.h"
#include "base/options.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {

class LogCapture {
  public:
    // Routing the log starts from fresh options and log state (the rest of the daemon's
    // state is the test fixture's, which resets it with ResetDaemonState).
    LogCapture() {
        ResetOptions();
        ResetLog();
        Route();
    }
    // Sends the log into this capture (again, after a reset of the daemon's state).
    void Route() const {
        test::SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
    }
    ~LogCapture() {
        ResetLog();
        ResetOptions();
    }
    std::string Text() const { return ReadFile(dir_.File("orvaned.log")); }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
    int Count(const std::string& line) const {
        const std::string text = Text();
        int n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};

}  // namespace orvane::test

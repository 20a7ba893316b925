// Shared set-up of the settings tests: a fresh table, the log routed into a temporary
// directory, the client table with its operator slot, and helpers for files and lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "clients/sessions.h"
#include "daemon/reset.h"
#include "settings/settings_file.h"
#include "settings/table.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {

class SettingsTest : public ::testing::Test {
  protected:
    SettingsTest() {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
    }
    ~SettingsTest() override { ResetDaemonState(); }

    std::string Log() const { return ReadFile(dir_.File("orvaned.log")); }
    // Number of log lines containing `text`.
    int LogCount(const std::string& text) const {
        int n = 0;
        const std::string log = Log();
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    // Writes `content` to a file of the temporary directory and loads it.
    int Load(const std::string& content, std::uint32_t mask = kPageMaskAll,
             int session = kNoSession) {
        dir_.Write("in.con", content);
        return LoadSettingsFile(dir_.File("in.con").c_str(), mask, session);
    }
    // The table saved with `mask`, as text.
    std::string Saved(std::uint32_t mask = kPageMaskAll) {
        const std::string path = dir_.File("out.con");
        EXPECT_EQ(SaveSettingsFile(path.c_str(), mask), 1);
        return ReadFile(path);
    }
    // A golden file of the test sources.
    static std::string Golden(const std::string& name) {
        return ReadFile(std::string(SOURCE_DIR) + "/tests/settings/golden/" + name);
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    TempDir dir_;
};

}  // namespace orvane::test

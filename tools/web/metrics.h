// The metrics of the monitored daemons in Prometheus' text exposition format (version
// 0.0.4), one series per server with the label server="NAME":
//
//   orvane_up                            the monitoring link is logged in (1) or not (0)
//   orvane_game_server_running           the game server runs (1) or not (0)
//   orvane_console_connected             the daemon's remote console is connected
//   orvane_players, orvane_max_players   players on the server, and room for them
//   orvane_team_players{team="1"|"2"}    players per team
//   orvane_remote_admins                 other admin clients of the daemon (needs right C)
//   orvane_crashes_total                 crashes seen since this console began watching
//   orvane_restarts_total                starts of the game server seen since then
//   orvane_restart_loop                  the restart-loop guard has tripped (inferred)
//   orvane_last_crash_timestamp_seconds  when the last known crash was
//   orvane_seconds_since_last_crash      and how long ago
//   orvane_round_time_left_seconds       round time left (absent when unlimited)
//   orvane_tickets{team="1"|"2"}         tickets per team
//   orvane_game_info{map,mode,mod,version}  1, with the game's current map combo
//
// A value the daemon does not report (no summary, "??") has no series.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/monitor.h"

namespace orvane::web {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const std::vector<MonitorSnapshot>& servers, std::int64_t now);

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

}  // namespace orvane::web

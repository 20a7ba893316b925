// The commands the web console sends to a daemon: those of its pages and requests, and the
// keep-alive of its admin sessions. A command a person would use and that is not among them
// is one the console leaves to orvanectl.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::web {

std::span<const std::uint32_t> ConsoleCommands();

}  // namespace orvane::web

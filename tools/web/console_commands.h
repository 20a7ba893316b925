// The commands the web console sends to a daemon: those of its pages and requests, and the
// keep-alive of its admin sessions. Every command a person would use is among them.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::web {

std::span<const std::uint32_t> ConsoleCommands();

}  // namespace orvane::web

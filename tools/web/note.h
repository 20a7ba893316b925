// The console's own log: one line per message on standard error (the journal under
// systemd). Passwords and cookie values never go into it.
#pragma once

namespace orvane::web {

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvane::web

// The login handshake of a freshly accepted remote administration connection.
#pragma once

namespace orvane {

// Runs the login handshake on a freshly accepted socket. 1: the client is logged in and
// holds a slot. 0: refused (LastError 0, already logged) or the exchange failed (LastError
// holds the system error; the caller logs it). A refused or unfinished login never holds
// a slot. The caller closes the socket on 0.
int HandleLogin(int fd);

}  // namespace orvane

// A connected pair of non-blocking local stream sockets, closed at the end of the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::test {

// Owns both descriptors and makes them non-blocking, so a read with nothing waiting returns at
// once instead of stopping the test.
class SocketPair {
  public:
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
            ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        }
        for (int fd : fds_) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SocketPair() {
        CloseA();
        CloseB();
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int a() const { return fds_[0]; }
    int b() const { return fds_[1]; }
    void CloseA() { Close(0); }
    void CloseB() { Close(1); }

  private:
    // Marking the entry -1 lets a test close one end early: the destructor then skips it and
    // cannot close a descriptor number that has been reused since.
    void Close(int i) {
        if (fds_[i] >= 0) {
            close(fds_[i]);
            fds_[i] = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

}  // namespace orvane::test

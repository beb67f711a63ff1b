#pragma once

// Ports on 127.0.0.1 for tests and benchmarks that run real servers: a port
// to bind a server to, a port nothing listens on, and waits for a server to
// accept. Plain blocking sockets; call them from the test's own thread.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

namespace TestSupport {

// The address of the port on 127.0.0.1; port 0 lets bind pick a free one.
inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A port on 127.0.0.1 that was free a moment ago. Another process may take
// it before the caller binds it, so a server start should be ready to try
// another (as Nginx does).
inline int FreePort() {
    int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    ::bind(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socketId, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socketId);
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that nothing listens on: a connection to it is refused.
inline int ClosedPort() { return FreePort(); }

// Whether a connection to the port on 127.0.0.1 is accepted right now.
inline bool CanConnect(int port) {
    int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(port);
    bool connected = ::connect(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socketId);
    return connected;
}

// Waits until the server at the port has accepted and closed one empty
// connection: its accept loop is then running, so a later stop cannot miss
// it. Nothing is sent, so the server records no request. Gives up after ten
// seconds without an answer.
inline bool WaitUntilServing(int port) {
    int socketId = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(port);
    timeval limit{10, 0};
    ::setsockopt(socketId, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool served = false;
    if (::connect(socketId, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::shutdown(socketId, SHUT_WR);
        // A TLS server may answer with an alert before it closes.
        char bytes[256];
        ssize_t got = 0;
        while ((got = ::recv(socketId, bytes, sizeof bytes, 0)) > 0) {}
        served = got == 0;
    }
    ::close(socketId);
    return served;
}

}  // namespace TestSupport

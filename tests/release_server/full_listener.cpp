/*
 * Builds a loopback port that accepts no connection: a listener with backlog 0 whose only queue
 * place is taken by one filler connection; the destructor closes whichever of the two descriptors
 * were opened.
 */
#include "full_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovi::testing {

FullListener::FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A backlog of 0 holds a single connection that is never accepted; the
    // filler takes that place.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return;
    }
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return;
    }
    // Set only after every step succeeded, so a nonzero port always means the queue is already
    // full.
    port_ = ntohs(addr.sin_port);
}

FullListener::~FullListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
}

}  // namespace tovi::testing

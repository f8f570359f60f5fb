#pragma once
// A loopback port whose listen queue is full: connections to it are never
// accepted and never refused, the kernel just drops their SYNs. What a
// client sees of a server host that stopped answering.

namespace tovi::testing {

class FullListener {
  public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // 0 when the socket could not be set up.
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;  // the one connection the queue holds
    int port_ = 0;
};

}  // namespace tovi::testing

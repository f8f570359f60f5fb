// tovi-swap NEW CURRENT
//
// Exchanges the two paths atomically and prints "swapped", or prints
// "failed" when the system refuses the exchange; the calling command then
// falls back to moving. Anything else (wrong arguments) prints nothing, so
// the caller gives up without touching either path.

#include <cstdio>

#include "os/rename_exchange.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tovi-swap NEW CURRENT\n");
        return 2;
    }
    bool swapped = tovi::os::rename_exchange(argv[1], argv[2]).has_value();
    std::puts(swapped ? "swapped" : "failed");
    return 0;
}

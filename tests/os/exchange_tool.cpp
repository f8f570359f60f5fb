// exchange_tool A B: exchanges the two paths atomically and prints "swapped",
// or prints "failed" when the system refuses; what the macOS swapper script
// answers, for the stand-in interpreter of the command tests.

#include <cstdio>

#include "os/rename_exchange.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::puts(tovi::os::rename_exchange(argv[1], argv[2]) ? "swapped" : "failed");
    return 0;
}

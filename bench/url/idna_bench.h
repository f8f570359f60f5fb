#pragma once
// Host parsing: our domain-to-ASCII against ICU's UTS #46, which it
// replaced, on the web-platform-tests hosts and on long international names.

#include <string>

// Prints the timings and the ratio; false when no hosts could be read.
bool run_idna_bench(const std::string& data_dir);

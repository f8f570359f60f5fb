// The process entry. Arguments are read by the setup hook and passed on by
// a relaunch; nothing here interprets them.

#include "app/run.h"

int main() {
    tovi::app::run();
}

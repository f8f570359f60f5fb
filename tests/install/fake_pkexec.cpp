// A stand-in for pkexec, installed setuid root by the test that uses it.
// Like pkexec it runs its arguments as root once "authentication" succeeds:
// the file "answer" beside it says "approve" or anything else (refused,
// exit 126 as pkexec does). Each call is noted in "calls" beside it.

#include <grp.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0 || argc < 2) return 127;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    std::ofstream(dir + "/calls", std::ios::app) << "uid " << getuid() << "\n";
    std::string answer;
    std::ifstream(dir + "/answer") >> answer;
    if (answer != "approve") return 126;
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        return 127;
    execv(argv[1], argv + 1);
    return 127;
}

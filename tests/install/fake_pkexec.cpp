// A stand-in for pkexec, installed setuid root by the test that uses it.
// Like pkexec it runs its arguments as root once "authentication" succeeds:
// the file "answer" beside it says "approve" or anything else (refused,
// exit 126 as pkexec does). Each call is noted in "calls" beside it.
//
// While a real dialog is open the user's other programs keep running; a
// script "at-prompt" beside it, if there is one, is run then, as the calling
// user, with the arguments pkexec was given.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0 || argc < 2) return 127;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    std::ofstream(dir + "/calls", std::ios::app) << "uid " << getuid() << "\n";

    const std::string hook = dir + "/at-prompt";
    if (access(hook.c_str(), R_OK) == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(getgid()) != 0 || setuid(getuid()) != 0) _exit(127);
            std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(hook.c_str())};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execv("/bin/sh", args.data());
            _exit(127);
        }
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }

    std::string answer;
    std::ifstream(dir + "/answer") >> answer;
    if (answer != "approve") return 126;
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        return 127;
    execv(argv[1], argv + 1);
    return 127;
}

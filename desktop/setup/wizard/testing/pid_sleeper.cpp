// pid_sleeper: a program for the tests of what Setup starts. Run with one argument (as the
// browser is run with its address), it writes its process id into "<argument>.pid" and sleeps a
// minute, changing nothing about its signals, so it ends only as its signal mask and handlers let
// it.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pid_sleeper NAME\n");
        return 2;
    }
    const std::string pidFile = std::string(argv[1]) + ".pid";
    {
        std::ofstream out(pidFile + ".tmp");
        out << ::getpid() << "\n";
    }
    std::rename((pidFile + ".tmp").c_str(), pidFile.c_str());
    ::sleep(60);
    return 0;
}

// A handheld program for the tests of CreateProcessW: records what it was given, then exits with
// the number of its argument.
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* state = std::getenv("ZELK_DEVICE_STATE");
    if (state) {
        std::ofstream f(std::string(state) + "/fs/Temp/started.txt");
        f << state << "\n" << argv[0] << "\n" << (argc > 1 ? argv[1] : "") << "\n";
    }
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

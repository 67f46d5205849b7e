/*
 * Turns measured figures into one-line reports. MbPerSecond and Median reduce timings to rates.
 * Ratio and RatioLine set a path's rate beside its baseline's, and PrintRatio writes that line.
 * ParseRuns settles the shared RUNS command line before any measuring.
 */
#include "bench/common/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

double Ratio(const Rate& path, const Rate& baseline) {
    return baseline.mbPerSecond > 0 ? path.mbPerSecond / baseline.mbPerSecond : 0;
}

namespace {

std::string RateText(const Rate& r) {
    char text[256];
    // Only the name and rate go through the fixed buffer; the note is appended as a std::string
    // afterwards.
    std::snprintf(text, sizeof text, "%s %.1f MB/s", r.name.c_str(), r.mbPerSecond);
    std::string s = text;
    if (!r.note.empty()) s += " (" + r.note + ")";
    return s;
}

}  // namespace

std::string RatioLine(const std::string& what, const Rate& path, const Rate& baseline) {
    char ratio[32];
    // Example: 512.3 over 1024.9 MB/s gives ", ratio 0.50".
    std::snprintf(ratio, sizeof ratio, ", ratio %.2f", Ratio(path, baseline));
    return what + ": " + RateText(path) + ", " + RateText(baseline) + ratio;
}

void PrintRatio(const std::string& what, const Rate& path, const Rate& baseline) {
    std::printf("%s\n", RatioLine(what, path, baseline).c_str());
    std::fflush(stdout);
}

double MbPerSecond(double bytes, double seconds) {
    // Example: 33554432 bytes in 0.5 s is 32 / 0.5 = 64 MB/s; a time of zero or less gives 0.
    return seconds > 0 ? bytes / (1024.0 * 1024.0) / seconds : 0;
}

double Median(std::vector<double> figures) {
    if (figures.empty()) return 0;
    std::sort(figures.begin(), figures.end());
    // Four figures pick index (4 - 1) / 2 = 1, the lower middle; sorting a by-value copy leaves
    // the caller's vector as it was.
    return figures[(figures.size() - 1) / 2];
}

}  // namespace bench

namespace bench {

std::optional<int> ParseRuns(int argc, char** argv, const char* name, int fallback, int* runs) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s [RUNS]  (default %d)\n", name, fallback);
        return 0;
    }
    // A negative count such as "-3" is refused here as an unknown option.
    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "%s: unknown option %s\n", name, argv[1]);
        return 2;
    }
    if (argc > 2) {
        std::fprintf(stderr, "%s: unexpected argument %s\n", name, argv[2]);
        return 2;
    }
    *runs = argc > 1 ? std::atoi(argv[1]) : fallback;
    if (*runs < 1) {
        std::fprintf(stderr, "%s: RUNS must be a number of at least 1\n", name);
        return 2;
    }
    return std::nullopt;
}

}  // namespace bench

#include "bench/common/report.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double Ratio(const Rate& path, const Rate& baseline) {
    return baseline.mbPerSecond > 0 ? path.mbPerSecond / baseline.mbPerSecond : 0;
}

namespace {

std::string RateText(const Rate& r) {
    char text[256];
    std::snprintf(text, sizeof text, "%s %.1f MB/s", r.name.c_str(), r.mbPerSecond);
    std::string s = text;
    if (!r.note.empty()) s += " (" + r.note + ")";
    return s;
}

}  // namespace

std::string RatioLine(const std::string& what, const Rate& path, const Rate& baseline) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, ", ratio %.2f", Ratio(path, baseline));
    return what + ": " + RateText(path) + ", " + RateText(baseline) + ratio;
}

void PrintRatio(const std::string& what, const Rate& path, const Rate& baseline) {
    std::printf("%s\n", RatioLine(what, path, baseline).c_str());
    std::fflush(stdout);
}

double MbPerSecond(double bytes, double seconds) {
    return seconds > 0 ? bytes / (1024.0 * 1024.0) / seconds : 0;
}

double Median(std::vector<double> figures) {
    if (figures.empty()) return 0;
    std::sort(figures.begin(), figures.end());
    return figures[(figures.size() - 1) / 2];
}

}  // namespace bench

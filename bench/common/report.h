// How a benchmark states its result: the path's figure, the baseline measured in the same run and
// the ratio of the two, in one line.
//
//   bench::Rate path{"stream", 512.3}, base{"raw socket stream", 1024.9};
//   bench::PrintRatio("download", path, base);
//   // download: stream 512.3 MB/s, raw socket stream 1024.9 MB/s, ratio 0.50
//
// A ratio is the path's rate over the baseline's: 1 is the machine's limit, 0.5 half of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Rate {
    std::string name;
    double mbPerSecond = 0;  // 2^20 bytes per second
    std::string note = {};   // printed in brackets after the rate ("40.1 us a call"), when set
};

// The ratio of a path's rate to its baseline's (0 when the baseline is 0).
double Ratio(const Rate& path, const Rate& baseline);
// The one-line form above, as a string (without a line end).
std::string RatioLine(const std::string& what, const Rate& path, const Rate& baseline);
// Prints RatioLine and a line end to stdout.
void PrintRatio(const std::string& what, const Rate& path, const Rate& baseline);

// MB/s (2^20 bytes per second) of `bytes` moved in `seconds`.
double MbPerSecond(double bytes, double seconds);
// The median of a few figures (the lower middle of an even count); 0 for none.
double Median(std::vector<double> figures);

}  // namespace bench

namespace bench {

// The command line every benchmark takes, "NAME [RUNS]": the number of runs in `runs` (`fallback`
// when none is given) and nothing to return; or, for --help, a word it does not take or a RUNS
// below 1, the status to end with (0 after the usage, 2 after naming what is wrong).
std::optional<int> ParseRuns(int argc, char** argv, const char* name, int fallback, int* runs);

}  // namespace bench

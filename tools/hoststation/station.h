// The test station's side of Veta's host link: commands go out as 8-bit text with a NUL, the
// answers come back as NUL-ended texts, the device profile ("D0011,104") followed by its 104 raw
// bytes.
//
//     StationReader reader;
//     for (const StationAnswer& a : reader.Feed(bytes)) print(a);
//     if (auto n = ExpectedAnswers("H0004,Button")) ...   // how the station knows it is done
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hoststation {

struct StationAnswer {
    std::string text;                  // the message without its NUL
    std::vector<std::uint8_t> record;  // the 104 bytes after "D0011,104"
};

// Cuts the bytes from the handheld into answers, across reads.
class StationReader {
  public:
    std::vector<StationAnswer> Feed(std::span<const std::uint8_t> bytes);
    // Bytes of an answer still incomplete.
    std::size_t Pending() const {
        return pending_.size() + (recordLeft_ ? record_.record.size() : 0);
    }

  private:
    std::string pending_;
    std::size_t recordLeft_ = 0;
    StationAnswer record_;
};

// When the answers to a command are complete: the last answer that ends them, tested on each
// answer as it comes. Commands the handheld does not answer (H6, H8, H9, the ignored ones) have
// none.
enum class Ending { None, One, ListEnd, TestResult, Profile };
Ending AnswersTo(std::string_view command);
// Whether `answer` ends the answers of a command of that kind (the list's "D0003,!", a test's
// "D0005,...", the profile's record or its failure text, the greeting's "D0001").
bool Ends(Ending ending, const StationAnswer& answer);

// A line to print for an answer: the text, or for the profile record its fields.
std::string Describe(const StationAnswer& answer);

}  // namespace hoststation

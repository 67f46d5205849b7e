// Filling the printf-style formats of the string table safely.
//
// A format may come from a language's resource module, so it is never handed to printf: only the
// conversions below are filled, each from the next value given, and only when that value is of
// its kind.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// One value for a format: a text or a number.
class FormatArg {
  public:
    FormatArg(std::string_view text) : v_(std::string(text)) {}
    FormatArg(const std::string& text) : v_(text) {}
    FormatArg(const char* text) : v_(std::string(text ? text : "")) {}
    FormatArg(long long number) : v_(number) {}
    FormatArg(int number) : v_(static_cast<long long>(number)) {}
    FormatArg(unsigned number) : v_(static_cast<long long>(number)) {}
    FormatArg(long number) : v_(static_cast<long long>(number)) {}
    FormatArg(unsigned long number) : v_(static_cast<long long>(number)) {}

    bool IsText() const { return v_.index() == 0; }
    const std::string& Text() const { return std::get<0>(v_); }
    long long Number() const { return std::get<1>(v_); }

  private:
    std::variant<std::string, long long> v_;
};

// "%s", "%ls" and "%S" take a text; "%d", "%i" and "%u" a number; "%c" and "%C" a one-character
// text; each may carry a '-' and a width ("%2d", "%-8s"). "%%" gives "%". A conversion whose value
// is missing or of the other kind, and any other '%' sequence, stays as written.
std::string FormatStringTableText(std::string_view format, std::initializer_list<FormatArg> args);

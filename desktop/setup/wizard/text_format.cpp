/*
 * Fills a printf-style format in one pass. Each '%' sequence of optional '-', width digits and 'l'
 * ends in a conversion. The conversion takes the next unused value only when that value's kind
 * fits; otherwise the '%' is copied and the scan goes on, so the rest of the sequence stays as
 * plain text.
 */
#include "desktop/setup/wizard/text_format.h"

#include <cctype>
#include <vector>

namespace {

// Spaces go after the text when left is set and before it otherwise; a text already at or over the
// width is never cut.
std::string Pad(std::string text, std::size_t width, bool left) {
    if (text.size() >= width) return text;
    std::string fill(width - text.size(), ' ');
    return left ? text + fill : fill + text;
}

}  // namespace

std::string FormatStringTableText(std::string_view format, std::initializer_list<FormatArg> args) {
    std::vector<const FormatArg*> values;
    for (const FormatArg& a : args) values.push_back(&a);
    std::size_t next = 0;
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        if (format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // %[-][width][l]conversion
        std::size_t j = i + 1;
        bool left = false;
        if (j < format.size() && format[j] == '-') {
            left = true;
            ++j;
        }
        std::size_t width = 0;
        // Digits stop being read once the width reaches 1000, so it stays below 10000; the
        // leftover digit then stands as the conversion, which fails and keeps the '%'.
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) &&
               width < 1000)
            width = width * 10 + static_cast<std::size_t>(format[j++] - '0');
        if (j < format.size() && format[j] == 'l') ++j;
        if (j >= format.size()) {
            out.push_back(c);
            continue;
        }
        char conv = format[j];
        const FormatArg* value = next < values.size() ? values[next] : nullptr;
        std::string filled;
        bool ok = false;
        if ((conv == 's' || conv == 'S') && value && value->IsText()) {
            filled = value->Text();
            ok = true;
        } else if ((conv == 'c' || conv == 'C') && value && value->IsText() &&
                   value->Text().size() == 1) {
            filled = value->Text();
            ok = true;
        } else if ((conv == 'd' || conv == 'i' || conv == 'u') && value && !value->IsText()) {
            filled = std::to_string(value->Number());
            ok = true;
        }
        if (!ok) {
            out.push_back(c);
            continue;
        }
        // Only a filled conversion uses up a value, so "%d %s" with the one text "a" keeps its %d
        // and fills %s with "a".
        ++next;
        out += Pad(std::move(filled), width, left);
        i = j;
    }
    return out;
}

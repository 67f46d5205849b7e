/*
 * Turns a test program's command line into a flag word and switch values in one left-to-right pass
 * of a character state machine. The constructor copies the line, and Parse walks every character
 * of that copy, the terminating NUL included. Numbers are read through ReadNumber, and /X items go
 * into a CSwitchStringList, a circular singly linked list reached through its tail. A later /T,
 * /O, /I or /TEXT1 replaces the earlier value, while each /X list adds to the items already held.
 */
#include "device/tests/common/cmd_line_switches.h"

#include "platform/core/text.h"

namespace {

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Letters give 10 to 35 in either case. 99 fails every base test, so the NUL at the end of the
// line also stops a number.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// An unsigned 32-bit number read from text[pos] as the C library's unsigned conversion with an
// automatic base reads it: leading blanks and a sign, "0x" for hexadecimal, a leading 0 for octal.
// Returns the value and sets end to the first character behind the number (pos when no digit
// stands there; the value is then 0). Too large a value gives 0xFFFFFFFF.
DWORD ReadNumber(const std::u16string& text, std::size_t pos, std::size_t* end) {
    std::size_t i = pos;
    while (IsBlank(text[i])) ++i;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    // text[i + 2] is read only after text[i + 1] was an x in either case, so no index passes
    // size(), where operator[] yields NUL. A bare "0x" is read in base 8, giving 0 and stopping at
    // the x.
    if (text[i] == u'0' && Upper(text[i + 1]) == u'X' && DigitValue(text[i + 2]) < 16) {
        base = 16;
        i += 2;
    } else if (text[i] == u'0') {
        base = 8;
    }
    const std::size_t digitsStart = i;
    std::uint64_t value = 0;
    bool overflow = false;
    while (DigitValue(text[i]) < base) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(text[i]));
        // Clamping keeps value small enough that the next multiply and add stay within 64 bits.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
        ++i;
    }
    if (i == digitsStart) {
        *end = pos;
        return 0;
    }
    *end = i;
    if (overflow) return 0xFFFFFFFFu;
    const DWORD result = static_cast<DWORD>(value);
    // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF.
    return negative ? static_cast<DWORD>(0u - result) : result;
}

enum class State {
    Idle,
    SwitchStart,
    PPending,
    Suite1,
    Suite2,
    Suite3,
    Stopped,
    I,
    INumber,
    IList,
    T,
    TNumber,
    Text1E,
    Text1X,
    Text1T,
    Text1One,
    Text1Colon,
    Text1Text,
    Text1Quote,
    O,
    ONumber,
    X,
    XColon,
    XItemStart,
    XItem,
    XAfterItem,
};

}  // namespace

// A null text still appends an empty node and counts it. A count also stops at the first NUL, so
// ("ab", 10) stores "ab".
void CSwitchStringList::Append(const char16_t* text, int count) {
    auto* node = new Node;
    if (text) {
        if (count < 0) {
            node->text.assign(text);
        } else {
            std::size_t n = 0;
            while (n < static_cast<std::size_t>(count) && text[n] != 0) ++n;
            node->text.assign(text, n);
        }
    }
    // The new node takes the old tail's link to the first node and becomes the tail; a lone node
    // links to itself.
    if (m_tail) {
        node->next = m_tail->next;
        m_tail->next = node;
    } else {
        node->next = node;
    }
    m_tail = node;
    ++m_count;
}

void CSwitchStringList::FreeAll() {
    // Cutting the tail's link turns the ring into a null-ended chain from the first node. The
    // emptied list can be appended to again.
    if (m_tail) {
        Node* node = m_tail->next;
        m_tail->next = nullptr;
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }
    m_tail = nullptr;
    m_count = 0;
}

std::vector<std::u16string> CSwitchStringList::Items() const {
    std::vector<std::u16string> items;
    if (!m_tail) return items;
    const Node* node = m_tail->next;
    for (std::size_t i = 0; i < m_count; ++i, node = node->next) items.push_back(node->text);
    return items;
}

CCmdLineSwitches::CCmdLineSwitches(const char16_t* commandLine) {
    if (commandLine) {
        m_strCmdLine.assign(commandLine, wcslen16(commandLine));
        m_bHasLine = true;
    }
}

SwitchFlags CCmdLineSwitches::Parse() {
    // No field is reset here, so a second call appends the /X items again.
    if (!m_bHasLine) return 0;
    const std::u16string& line = m_strCmdLine;  // c_str() gives the terminating NUL at line.size()
    const std::size_t length = line.size();
    SwitchFlags flags = 0;
    State state = State::Idle;
    std::vector<DWORD> work;  // the /I list being read
    std::u16string text;      // the /TEXT1 text being read
    std::size_t itemStart = 0, itemLength = 0;

    // Every character is looked at, the terminating NUL included, so a switch at the very end
    // still sees one more character. A step that sets `pos` itself chooses the next character.
    std::size_t pos = 0;
    // A step that leaves next at pos re-reads that character in its new state. In "/T:/S" the
    // number step finds no digit, and the slash then starts /S from Idle.
    while (pos <= length) {
        const char16_t raw = line.c_str()[pos];
        const char16_t c = Upper(raw);
        std::size_t next = pos + 1;
        switch (state) {
        case State::Idle:
            if (c == u'/') state = State::SwitchStart;
            break;
        case State::SwitchStart:
            // /A and /S set their flags at once. An unknown letter, a second slash or the line's
            // end returns to Idle and is used up, so "//S" gives 0.
            switch (c) {
            case u'A': flags |= kSwitchA; state = State::Idle; break;
            case u'S': flags |= kSwitchS; state = State::Idle; break;
            case u'P': state = State::PPending; break;
            case u'V': state = State::Suite1; break;
            case u'I': state = State::I; break;
            case u'T': state = State::T; break;
            case u'O': state = State::O; break;
            case u'X': state = State::X; break;
            case u'M': state = State::Stopped; break;
            default: state = State::Idle; break;
            }
            break;
        case State::PPending:
            // /P sets its flag on the next character and uses that character up, so "/P/S" loses
            // /S. At the line's end the NUL is that character.
            flags |= kSwitchP;
            state = State::Idle;
            break;
        case State::Suite1: state = c == u'E' ? State::Suite2 : State::Idle; break;
        case State::Suite2: state = c == u'T' ? State::Suite3 : State::Idle; break;
        case State::Suite3:
            if (c == u'A') flags |= kSwitchVeta;
            state = State::Idle;
            break;
        case State::Stopped: break;
        case State::I: state = c == u':' ? State::INumber : State::Idle; break;
        // With no digit, m_dwI becomes 0 and the flag is still set. The bracket must follow the
        // number directly, so "/I:3 [1]" sets no list.
        case State::INumber: {
            std::size_t end = pos;
            m_dwI = ReadNumber(line, pos, &end);
            flags |= kSwitchINumber;
            if (line.c_str()[end] == u'[') {
                work.clear();
                state = State::IList;
                next = end + 1;
            } else {
                state = State::Idle;
                next = end;
            }
            break;
        }
        // An empty element reads as 0, so "[]" gives {0}. At the first non-comma behind an
        // element, the list replaces m_IList; a closing bracket is used up, and any other
        // character is read again.
        case State::IList: {
            std::size_t end = pos;
            work.push_back(ReadNumber(line, pos, &end));
            flags |= kSwitchIList;
            const char16_t behind = line.c_str()[end];
            if (behind == u',') {
                next = end + 1;
            } else {
                m_IList = work;
                state = State::Idle;
                next = behind == u']' ? end + 1 : end;
            }
            break;
        }
        case State::T:
            state = c == u':' ? State::TNumber : c == u'E' ? State::Text1E : State::Idle;
            break;
        case State::TNumber: {
            std::size_t end = pos;
            m_dwT = ReadNumber(line, pos, &end);
            flags |= kSwitchT;
            state = State::Idle;
            next = end;
            break;
        }
        case State::Text1E: state = c == u'X' ? State::Text1X : State::Idle; break;
        case State::Text1X: state = c == u'T' ? State::Text1T : State::Idle; break;
        case State::Text1T: state = c == u'1' ? State::Text1One : State::Idle; break;
        case State::Text1One: state = c == u':' ? State::Text1Colon : State::Idle; break;
        case State::Text1Colon:
            if (c == u'"') {
                text.clear();
                state = State::Text1Text;
            } else {
                state = State::Idle;
            }
            break;
        // Text that reaches the line's end unclosed is never stored and sets no flag.
        case State::Text1Text:
            if (c == u'"') {
                state = State::Text1Quote;
            } else {
                text.push_back(raw);
            }
            break;
        case State::Text1Quote:
            // The closing quote counts only once the next character is known to be no quote. That
            // character is used up, so "/TEXT1:"x"/S" loses /S.
            if (c == u'"') {
                text.push_back(u'"');  // a doubled quote stands for one
                state = State::Text1Text;
            } else {
                m_strText1 = text;
                m_bHasText1 = true;
                flags |= kSwitchText1;
                state = State::Idle;
            }
            break;
        case State::O: state = c == u':' ? State::ONumber : State::Idle; break;
        case State::ONumber: {
            std::size_t end = pos;
            m_dwO = ReadNumber(line, pos, &end);
            flags |= kSwitchO;
            state = State::Idle;
            next = end;
            break;
        }
        case State::X: state = c == u':' ? State::XColon : State::Idle; break;
        case State::XColon:
            if (c == u'[') {
                flags |= kSwitchX;
                state = State::XItemStart;
            } else {
                state = State::Idle;
            }
            break;
        case State::XItemStart:
            // An item must start with a quote right away, so a blank after a comma ends the list.
            if (c == u'"') {
                itemStart = pos + 1;
                itemLength = 0;
                state = State::XItem;
            } else {
                state = State::Idle;
            }
            break;
        case State::XItem:
            // An item ends at its quote or at the line's end, so an unclosed item is kept, with
            // its characters as written.
            if (c == u'"' || c == 0) {
                m_XList.Append(line.c_str() + itemStart, static_cast<int>(itemLength));
                state = State::XAfterItem;
            } else {
                ++itemLength;
            }
            break;
        // Anything but a comma ends the list and is used up, so "/X:["a"/S" loses /S.
        case State::XAfterItem: state = c == u',' ? State::XItemStart : State::Idle; break;
        }
        pos = next;
    }
    return flags;
}

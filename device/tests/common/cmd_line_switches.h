// The test programs' command-line switches.
//
//   CCmdLineSwitches switches(commandLine);
//   SwitchFlags flags = switches.Parse();
//   if (flags & kSwitchS) ...        // repeat mode, " /S" appended by Veta
//
// One pass of a character state machine over the line. No switch is ever refused: letters that
// start no switch, missing colons and broken lists end the switch silently and parsing goes on.
// Letters compare in upper case; texts keep the characters as written. Values that switches carry
// stay in the object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/types.h"

using SwitchFlags = DWORD;
inline constexpr SwitchFlags kSwitchINumber = 0x001;  // /I:n
inline constexpr SwitchFlags kSwitchIList = 0x002;    // /I:n[a,b,...]
inline constexpr SwitchFlags kSwitchT = 0x004;        // /T:n
inline constexpr SwitchFlags kSwitchA = 0x008;        // /A
inline constexpr SwitchFlags kSwitchP = 0x010;        // /P (settings request)
inline constexpr SwitchFlags kSwitchO = 0x020;        // /O:n
inline constexpr SwitchFlags kSwitchS = 0x040;        // /S (repeat mode)
inline constexpr SwitchFlags kSwitchText1 = 0x080;    // /TEXT1:"text"
inline constexpr SwitchFlags kSwitchX = 0x100;        // /X:["a","b",...]
inline constexpr SwitchFlags kSwitchVeta = 0x200;     // /VETA

// An owned list of wide texts kept in the order appended: a circular singly linked list whose tail
// points at the first node, so appending takes constant time.
class CSwitchStringList {
public:
    CSwitchStringList() = default;
    ~CSwitchStringList() { FreeAll(); }
    CSwitchStringList(const CSwitchStringList&) = delete;
    CSwitchStringList& operator=(const CSwitchStringList&) = delete;

    // Appends at most count characters of text (a negative count takes the whole terminated text).
    void Append(const char16_t* text, int count);
    void FreeAll();
    std::size_t Count() const { return m_count; }
    // The items from the first to the last.
    std::vector<std::u16string> Items() const;

private:
    struct Node {
        std::u16string text;
        Node* next = nullptr;
    };
    Node* m_tail = nullptr;
    std::size_t m_count = 0;
};

class CCmdLineSwitches {
public:
    // Keeps a copy of the line; parses nothing yet. A null line leaves no copy.
    explicit CCmdLineSwitches(const char16_t* commandLine);
    virtual ~CCmdLineSwitches() = default;
    CCmdLineSwitches(const CCmdLineSwitches&) = delete;
    CCmdLineSwitches& operator=(const CCmdLineSwitches&) = delete;

    // The switches found (0 when there is no copy); fills the value fields.
    SwitchFlags Parse();

    DWORD TValue() const { return m_dwT; }
    DWORD INumber() const { return m_dwI; }
    const std::vector<DWORD>& IList() const { return m_IList; }
    DWORD OValue() const { return m_dwO; }
    bool HasText1() const { return m_bHasText1; }
    const std::u16string& Text1() const { return m_strText1; }
    const CSwitchStringList& XList() const { return m_XList; }

private:
    DWORD m_dwT = 0;
    std::vector<DWORD> m_IList;
    DWORD m_dwI = 0;
    bool m_bHasLine = false;
    std::u16string m_strCmdLine;
    DWORD m_dwO = 0;
    bool m_bHasText1 = false;
    std::u16string m_strText1;
    CSwitchStringList m_XList;
};

// A label that shows a number, coloured from a table by that number: with grey, blue and red, 0 is
// grey, 1 blue, and 2 or more, or any negative number, red (the last colour).
//
//   CNumText count;
//   ReplaceDlgItem(dialog, count, IDC_COUNT);   // in the place of the dialog's control
//   count = 1;                                  // shows "1" in blue
#pragma once

#include <cstdint>
#include <memory>

#include "device/tests/common/color_text.h"

class CNumText : public CColorText {
  public:
    CNumText() = default;
    explicit CNumText(LONG value) : m_lValue(value) {}

    // Stores the value; with a window, shows it ("%ld") in its table colour and repaints.
    void SetNumber(LONG value);
    LONG GetNumber() const { return m_lValue; }
    CNumText& operator=(LONG value) {
        SetNumber(value);
        return *this;
    }
    CNumText& operator=(const CNumText& other) {
        if (&other != this) SetNumber(other.m_lValue);
        return *this;
    }

    // Takes a copy of the colour table (count 0 empties it: the text colour then stays).
    void SetTextColors(std::uint32_t count, const COLORREF* colors);
    std::uint32_t ColorCount() const { return m_nColors; }

  protected:
    // Shows the stored value and puts the label on top.
    int OnCreate() override;

  private:
    std::uint32_t m_nColors = 0;
    std::unique_ptr<COLORREF[]> m_pColors;
    LONG m_lValue = 0;
};

// The table colour of a value: index min(value, count - 1) compared as unsigned numbers.
COLORREF NumberColor(LONG value, std::uint32_t count, const COLORREF* colors);

// Puts the label in the place of the dialog's control `id` (hidden), with text "0", the same id
// and the grey, blue and red table. Returns whether the label's window was made.
BOOL ReplaceDlgItem(HWND dialog, CNumText& label, int id);

// The copy list of Autorun's worker: one CFileItem per entry of the card folder, in the order the
// folder search gave them, and the rules the worker applies to each.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/ce/ce.h"

// One entry of the card folder, owned by the copy list.
class CFileItem {
  public:
    virtual ~CFileItem() = default;

    // The entry's whole size in bytes.
    std::uint64_t Size() const {
        return (static_cast<std::uint64_t>(m_nSizeHigh) << 32) | m_nSizeLow;
    }

    FILETIME m_ftLastWrite{};
    DWORD m_nSizeHigh = 0;
    DWORD m_nSizeLow = 0;
    std::u16string m_strName;
};

using FileItemList = std::list<std::unique_ptr<CFileItem>>;

// Deletes the items from `from` to the end of the list.
void DeleteFileItems(FileItemList& list, FileItemList::iterator from);
// Deletes every item.
void DeleteFileItems(FileItemList& list);

// Files below this size are always copied.
inline constexpr std::uint64_t kSkipMinimumBytes = 51200;

// True when the card file need not be copied again: it is at least 51 200 bytes and the target
// exists, can be opened for reading, and was made in the same second (local time) as the card
// file was last written.
bool SkipCopy(const CFileItem& item, const std::u16string& targetPath);

// True when a card folder entry's name keeps its target inside the suite folder: no separator, no
// "." or "..".
bool IsPlainFileName(const std::u16string& name);

// The progress bar's position for `handled` of `total` bytes: 0 to 100, and 100 for a folder of
// empty files.
int CopyProgressPercent(std::uint64_t handled, std::uint64_t total);

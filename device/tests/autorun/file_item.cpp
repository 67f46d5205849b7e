/*
 * Holds the rules the Autorun copy worker applies to each card entry: when a large file may be
 * skipped, which names stay inside the suite folder, and the bar position for the bytes handled so
 * far.
 */
#include "device/tests/autorun/file_item.h"

#include <algorithm>

namespace {

// If any conversion fails, the times count as different, so the caller copies the file. Fractions
// of a second are ignored.
bool SameLocalSecond(const FILETIME& a, const FILETIME& b) {
    FILETIME localA{}, localB{};
    SYSTEMTIME timeA{}, timeB{};
    if (!FileTimeToLocalFileTime(&a, &localA) || !FileTimeToLocalFileTime(&b, &localB) ||
        !FileTimeToSystemTime(&localA, &timeA) || !FileTimeToSystemTime(&localB, &timeB)) {
        return false;
    }
    return timeA.wYear == timeB.wYear && timeA.wMonth == timeB.wMonth && timeA.wDay == timeB.wDay &&
           timeA.wHour == timeB.wHour && timeA.wMinute == timeB.wMinute &&
           timeA.wSecond == timeB.wSecond;
}

}  // namespace

void DeleteFileItems(FileItemList& list, FileItemList::iterator from) {
    list.erase(from, list.end());
}

void DeleteFileItems(FileItemList& list) {
    list.clear();
}

bool SkipCopy(const CFileItem& item, const std::u16string& targetPath) {
    if (item.Size() < kSkipMinimumBytes) return false;
    // This compares the target's creation time, not its write time. A target that cannot be opened
    // is copied.
    HANDLE target =
        CreateFileW(targetPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    FILETIME created{};
    const BOOL haveTime = GetFileTime(target, &created, nullptr, nullptr);
    CloseHandle(target);
    return haveTime && SameLocalSecond(created, item.m_ftLastWrite);
}

bool IsPlainFileName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    return name.find_first_of(u"\\/") == std::u16string::npos;
}

// For example, 60 MB of 80 MB gives 6000 / 80 = 75.
int CopyProgressPercent(std::uint64_t handled, std::uint64_t total) {
    if (total == 0 || handled >= total) return 100;
    // Card folders stay far below 2^57 bytes, so handled * 100 cannot wrap.
    return static_cast<int>(handled * 100 / total);
}

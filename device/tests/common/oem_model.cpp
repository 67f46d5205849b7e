/*
 * Reads the system's OEM information text and classifies it, first by an exact match and then by a
 * prefix match.
 */
#include "device/tests/common/oem_model.h"

#include "platform/ce/ce.h"
#include "shared/device_records.h"

namespace {

constexpr int kOemChars = 256;

// The OEM information text (SystemParametersInfo SPI_GETOEMINFO), cut to the buffer.
bool ReadOemInfo(WCHAR (&text)[kOemChars]) {
    // The size is in bytes: 512 for the 256-char buffer.
    return SystemParametersInfoW(SPI_GETOEMINFO, sizeof text, text, 0) != FALSE;
}

}  // namespace

int CheckOemModel(OemModelInfo* info) {
    static const std::u16string kPrefix = u"Pocket PC R";
    static const std::size_t kPrefixLength = kPrefix.size();  // taken once
    WCHAR text[kOemChars] = {};
    if (!ReadOemInfo(text)) return kOemModelOther;
    const std::u16string oem = text;
    int model = kOemModelOther;
    // The exact text is tested before the prefix, because "Pocket PC R305" also begins with the
    // prefix.
    if (oem == u"Pocket PC R305")
        model = kOemModelR305;
    else if (oem.compare(0, kPrefixLength, kPrefix) == 0)
        model = kOemModelR;
    if (info) {
        info->model = model;
        info->oem = oem;
    }
    return model;
}

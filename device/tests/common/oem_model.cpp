#include "device/tests/common/oem_model.h"

#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "shared/device_records.h"

namespace {

constexpr int kOemChars = 256;

// The OEM information text as SystemParametersInfo(SPI_GETOEMINFO) gives it on the handheld: the
// HAL's device-information request.
bool ReadOemInfo(WCHAR (&text)[kOemChars]) {
    std::uint8_t request[4];
    le::Put32(request, SPI_GETOEMINFO);
    DWORD returned = 0;
    if (!KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, request, sizeof request, text,
                         sizeof(WCHAR) * (kOemChars - 1), &returned)) {
        return false;
    }
    text[kOemChars - 1] = 0;
    return true;
}

}  // namespace

int CheckOemModel(OemModelInfo* info) {
    static const std::u16string kPrefix = u"Pocket PC R";
    static const std::size_t kPrefixLength = kPrefix.size();  // taken once
    WCHAR text[kOemChars] = {};
    if (!ReadOemInfo(text)) return kOemModelOther;
    const std::u16string oem = text;
    int model = kOemModelOther;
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

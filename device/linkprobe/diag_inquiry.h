// The piconet inquiry of CLinkprobe on the SDK's CBtIf: each device that answers joins the
// process's FoundDeviceList; when the inquiry ends, abtid.txt is written and the owner's
// OnExplorePiconetComplete (1) called, on the SDK's thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "device/linkprobe/linkprobe.h"
#include "emulator/bluetooth/btsdk.h"

using DiagCallback = void (*)(CLinkprobe* owner, CLinkprobe::DIAG_STATUS_CODE status);

class CDiagInquiry : public CBtIf {
  public:
    CDiagInquiry() = default;
    ~CDiagInquiry() override;

    void OnDeviceFound(BD_ADDR bda, DEV_CLASS devClass, BD_NAME name, BOOL connected) override;
    void OnInquiryFinished(BOOL success, short responses) override;

    std::atomic<DiagCallback> m_pCallback{nullptr};
    std::atomic<CLinkprobe*> m_pOwner{nullptr};
    char m_szLogDir[200] = {};
};

// Stops a running inquiry and starts a new one: 1 when started; when the SDK refuses, abtid.txt
// gets "abtid:Piconet Search Failed" and 0.
int StartSearch(CDiagInquiry* inquiry);
// abtid.txt by the location rule: the devices found (found), or the failure text.
void WritePiconetFile(CDiagInquiry* inquiry, bool found);
void ExploreCompleteThunk(CLinkprobe* owner, CLinkprobe::DIAG_STATUS_CODE status);

// The process's lists (made when the library is loaded, emptied when it goes).
namespace linkprobe {
// Adds a found device (12 digits) at the head.
void AddFoundDevice(const std::string& digits);
// The devices found, newest first.
std::vector<std::string> FoundDevices();
}  // namespace linkprobe

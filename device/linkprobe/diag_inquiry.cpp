#include "device/linkprobe/diag_inquiry.h"

#include <deque>
#include <mutex>

#include "device/linkprobe/diag_files.h"
#include "device/linkprobe/link_files.h"

namespace linkprobe {
namespace {

// FoundDeviceList: filled on the SDK's thread, read there too; a lock keeps any other reader safe.
struct FoundDeviceList {
    std::mutex lock;
    std::deque<std::string> entries;
};
FoundDeviceList g_found;

}  // namespace

void AddFoundDevice(const std::string& digits) {
    std::lock_guard<std::mutex> g(g_found.lock);
    g_found.entries.push_front(digits);
}

std::vector<std::string> FoundDevices() {
    std::lock_guard<std::mutex> g(g_found.lock);
    return {g_found.entries.begin(), g_found.entries.end()};
}

}  // namespace linkprobe

CDiagInquiry::~CDiagInquiry() {
    // No notification may reach this part of the object once it goes.
    StopInquiry();
}

void CDiagInquiry::OnDeviceFound(BD_ADDR bda, DEV_CLASS, BD_NAME, BOOL) {
    linkprobe::Address a;
    std::copy(bda, bda + 6, a.begin());
    linkprobe::AddFoundDevice(linkprobe::AddressDigits(a));
}

void CDiagInquiry::OnInquiryFinished(BOOL, short) {
    StopInquiry();
    WritePiconetFile(this, true);
    // Every finished inquiry reports 1: what was found is in abtid.txt.
    if (DiagCallback callback = m_pCallback.load())
        callback(m_pOwner.load(), CLinkprobe::DIAG_STATUS_FAILURE);
}

int StartSearch(CDiagInquiry* inquiry) {
    inquiry->StopInquiry();
    if (inquiry->StartInquiry()) return 1;
    WritePiconetFile(inquiry, false);
    return 0;
}

void WritePiconetFile(CDiagInquiry* inquiry, bool found) {
    const std::string text = found ? linkprobe::AbtidText(linkprobe::FoundDevices())
                                   : std::string(linkprobe::kAbtidFailed);
    linkprobe::WriteByRule(inquiry->m_szLogDir, "abtid.txt", text);
}

void ExploreCompleteThunk(CLinkprobe* owner, CLinkprobe::DIAG_STATUS_CODE status) {
    if (owner) owner->OnExplorePiconetComplete(status);
}

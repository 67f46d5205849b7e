// The serial-port connection test of CLinkprobe on the SDK's CSppClient: once the SDK reports
// the connection, the test opens its virtual COM port and writes to it, master.txt says how it
// went, and the owner hears 0 (passed) or 1 through ConnectionStatusThunk, on the SDK's thread.
#pragma once

#include <atomic>

#include "device/linkprobe/diag_inquiry.h"
#include "device/linkprobe/link_files.h"
#include "emulator/bluetooth/btsdk.h"

class CDiagSppClient : public CSppClient {
  public:
    CDiagSppClient() = default;
    ~CDiagSppClient() override;

    void OnSppStateChange(const BD_ADDR bda, const BD_NAME deviceName, LPCWSTR serviceName,
                          WORD comPort, SPP_STATE_CODE state) override;

    char m_szLogDir[200] = {};
    std::atomic<DiagCallback> m_pCallback{nullptr};
    std::atomic<CLinkprobe*> m_pOwner{nullptr};
    linkprobe::Address m_server{};
    WORD m_nComPort = 0;
};

// The echo: the first ten bytes of "ffgghhjjkk" in UTF-16LE.
inline constexpr BYTE kEchoBytes[10] = {0x66, 0, 0x66, 0, 0x67, 0, 0x67, 0, 0x68, 0};
// How long the test waits after writing before it reads (platform milliseconds).
inline constexpr DWORD kEchoWaitMs = 2000;

// 0 when the connection's COM port opens and is configured (the ten bytes are written, the answer
// read after kEchoWaitMs and not looked at); 3 when the port cannot be opened.
int RunEchoTest(CDiagSppClient* client);
// master.txt by the location rule; 0 when it opens in neither place.
int WriteMasterFile(CDiagSppClient* client, bool passed);
void ConnectionStatusThunk(CLinkprobe* owner, CLinkprobe::DIAG_STATUS_CODE status);

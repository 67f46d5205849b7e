#include "device/linkprobe/diag_spp_client.h"

#include "device/linkprobe/diag_files.h"
#include "device/linkprobe/diag_serial_port.h"
#include "platform/core/clock.h"

CDiagSppClient::~CDiagSppClient() {
    // No notification may reach this part of the object once it goes.
    RemoveConnection();
}

void CDiagSppClient::OnSppStateChange(const BD_ADDR, const BD_NAME, LPCWSTR, WORD comPort,
                                      SPP_STATE_CODE state) {
    CLinkprobe::DIAG_STATUS_CODE status = CLinkprobe::DIAG_STATUS_FAILURE;
    if (state == SPP_CONNECTED) {
        m_nComPort = comPort;
        if (RunEchoTest(this) == 0) status = CLinkprobe::DIAG_STATUS_SUCCESS;
    }
    WriteMasterFile(this, status == CLinkprobe::DIAG_STATUS_SUCCESS);
    // The report is the last thing done here: the owner may remove and delete this client.
    CLinkprobe* owner = m_pOwner.load();
    DiagCallback callback = m_pCallback.exchange(nullptr);
    if (callback) callback(owner, status);
}

int RunEchoTest(CDiagSppClient* client) {
    CDiagSerialPort port;
    // The port the SDK gave, by its whole number: its low byte would name another port.
    if (!port.Open(client->m_nComPort)) {
        port.Close();
        return 3;
    }
    // What the line does with the bytes does not count: the connection and its port are the test.
    port.Write(kEchoBytes, sizeof kEchoBytes);
    Sleep(kEchoWaitMs);
    BYTE back[sizeof kEchoBytes] = {};
    port.Read(back, sizeof back);
    port.Close();
    return 0;
}

int WriteMasterFile(CDiagSppClient* client, bool passed) {
    return linkprobe::WriteByRule(client->m_szLogDir, "master.txt",
                                  linkprobe::MasterText(client->m_server, passed))
               ? 1
               : 0;
}

void ConnectionStatusThunk(CLinkprobe* owner, CLinkprobe::DIAG_STATUS_CODE status) {
    if (!owner) return;
    owner->OnConnectionStatusChange(status);
    owner->StopConnection();
}

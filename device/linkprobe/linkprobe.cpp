/*
 * Implements CLinkprobe over an inquiry object, a serial-port client object and the file helpers
 * of link_files.h. DiagInit copies the log folder and pushes each server line of ServerID.txt onto
 * the head of a process-wide list. GetFirstServerID and GetNextServerID walk that list under its
 * mutex. ReadBluetoothID and ExplorePiconet work through the inquiry object made at construction.
 * CreateConnection makes one client per request and publishes it through an atomic pointer, so the
 * caller that takes it back out is the one that deletes it.
 */
#include "device/linkprobe/linkprobe.h"

#include <cstring>
#include <deque>
#include <new>

#include "device/linkprobe/diag_files.h"
#include "device/linkprobe/diag_inquiry.h"
#include "device/linkprobe/diag_spp_client.h"
#include "device/linkprobe/link_files.h"

namespace {

// 1 MiB: the most of ServerID.txt that DiagInit asks ReadByRule to read.
constexpr DWORD kServerFileLimit = 1 << 20;

// One server as the list keeps it: the binary address, plus the name and the address text widened
// to UTF-16.
struct ServerIdEntry {
    linkprobe::Address address{};
    std::u16string name;
    std::u16string addressText;
};

// ServerIdList with its iteration: used on the caller's thread; a lock keeps other callers safe.
struct ServerIdList {
    // Guards entries, position and returned together; every function here that touches them holds
    // it.
    std::mutex lock;
    std::deque<ServerIdEntry> entries;
    std::size_t position = 0;  // the next entry of the iteration
    std::size_t returned = 0;  // entries the iteration returned
};
ServerIdList g_servers;

// Widens byte by byte, one char16_t per char, with no multibyte decoding.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

CLinkprobe::CLinkprobe()
    : m_szLogDir{}, m_pInquiry(new (std::nothrow) CDiagInquiry), m_pConnection(nullptr) {}

CLinkprobe::~CLinkprobe() {
    delete m_pInquiry;  // stops its inquiry first
    m_pInquiry = nullptr;
    delete m_pConnection.exchange(nullptr);  // ends its connection first
    WIDCOMMSDK_ShutDown();
}

int CLinkprobe::SetAlternateLogDir(const char* folder) {
    return linkprobe::CopyFolder(m_szLogDir, folder) ? 1 : 0;
}

int CLinkprobe::DiagInit(const char* folder) {
    if (!SetAlternateLogDir(folder)) return 0;
    std::string text;
    // A folder that is set but whose file opens nowhere returns 0 here, with the list unchanged.
    if (!linkprobe::ReadByRule(m_szLogDir, "ServerID.txt", &text, kServerFileLimit)) return 0;
    std::lock_guard<std::mutex> g(g_servers.lock);
    // push_front reverses the file: for the lines "first" then "second", the head becomes
    // "second".
    for (const linkprobe::ServerLine& line : linkprobe::ReadServerIds(text))
        g_servers.entries.push_front({line.address, Widen(line.name), Widen(line.addressText)});
    // Judges the whole shared list, so servers from an earlier DiagInit make this 1 even when this
    // file added none.
    return g_servers.entries.empty() ? 0 : 1;
}

int CLinkprobe::ReadBluetoothID() {
    if (!m_pInquiry) return 0;
    int result = 0;
    // Starts as the failure text so btid.txt is written either way; only an address that was read
    // replaces it.
    std::string text(linkprobe::kBtidFailed);
    if (m_pInquiry->GetLocalDeviceInfo()) {
        linkprobe::Address a;
        std::copy(m_pInquiry->m_BdAddr, m_pInquiry->m_BdAddr + 6, a.begin());
        text = linkprobe::BtidText(a);
        result = 1;
    }
    // A failed write returns 0 even after the address was read.
    if (!linkprobe::WriteByRule(m_szLogDir, "btid.txt", text)) return 0;
    return result;
}

int CLinkprobe::GetFirstServerID(BYTE* buffer) {
    std::lock_guard<std::mutex> g(g_servers.lock);
    if (!buffer || g_servers.entries.empty()) return 0;
    const auto& a = g_servers.entries.front().address;
    std::copy(a.begin(), a.end(), buffer);
    // Restarts the iteration, so the next GetNextServerID call reads the second entry.
    g_servers.returned = 1;
    g_servers.position = 1;
    return 1;
}

int CLinkprobe::GetNextServerID(BYTE* buffer) {
    std::lock_guard<std::mutex> g(g_servers.lock);
    // Indexes count from the current head, so a DiagInit between calls moves what position points
    // at.
    if (!buffer || g_servers.returned >= g_servers.entries.size() ||
        g_servers.position >= g_servers.entries.size())
        return 0;
    const auto& a = g_servers.entries[g_servers.position].address;
    std::copy(a.begin(), a.end(), buffer);
    ++g_servers.position;
    ++g_servers.returned;
    return 1;
}

int CLinkprobe::ExplorePiconet() {
    if (!m_pInquiry) return 0;
    std::memcpy(m_pInquiry->m_szLogDir, m_szLogDir, sizeof m_szLogDir);
    m_pInquiry->m_pOwner = this;
    m_pInquiry->m_pCallback = ExploreCompleteThunk;
    if (StartSearch(m_pInquiry)) return 1;
    // Cleared when the search did not start, so the inquiry object keeps no callback.
    m_pInquiry->m_pCallback = nullptr;
    return 0;
}

void CLinkprobe::StopExplore() {
    if (m_pInquiry) m_pInquiry->StopInquiry();
}

int CLinkprobe::CreateConnection(const BYTE* server) {
    if (!server || m_pConnection.load()) return 0;
    auto* client = new (std::nothrow) CDiagSppClient;
    if (!client) return 0;
    std::memcpy(client->m_szLogDir, m_szLogDir, sizeof m_szLogDir);
    client->m_pOwner = this;
    client->m_pCallback = ConnectionStatusThunk;
    std::copy(server, server + 6, client->m_server.begin());
    CDiagSppClient* none = nullptr;
    // Only one caller can install its client; a caller that loses deletes its own client, which
    // was never published.
    if (!m_pConnection.compare_exchange_strong(none, client)) {
        delete client;
        return 0;
    }
    if (client->CreateConnection(server, u"Generic Serial") == CSppClient::SUCCESS) return 1;
    // Refused: no client remains, nothing is reported.
    client->m_pCallback = nullptr;
    // Deletes only if the pointer still holds this client; if StopConnection took it out first,
    // that caller deletes it.
    if (m_pConnection.compare_exchange_strong(client, nullptr)) delete client;
    return 0;
}

int CLinkprobe::StopConnection() {
    // Taken out first: a second caller (the owner's thread and the SDK's at once) finds none.
    CDiagSppClient* client = m_pConnection.exchange(nullptr);
    if (!client) return 0;
    client->RemoveConnection();
    client->m_pCallback = nullptr;
    delete client;
    return 1;
}

bool CLinkprobe::ReadLogFile(const char* name, std::string* bytes, DWORD limit) const {
    return bytes && name && linkprobe::ReadByRule(m_szLogDir, name, bytes, limit);
}

void CLinkprobe::OnExplorePiconetComplete(DIAG_STATUS_CODE) {}

void CLinkprobe::OnConnectionStatusChange(DIAG_STATUS_CODE) {}

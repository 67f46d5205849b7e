/*
 * Carries the serial link to the host and the dialog that waits for its greeting. A port is opened
 * at kHostLinkBaud, 8 data bits, no parity, one stop bit, with reads that never block; text goes
 * out NUL-terminated, and incoming bytes pass through a framer that cuts them at each NUL into
 * messages kept until read. ReadMessage polls for the next message while pumping window messages,
 * until a message comes or the shared stop event is set. The dialog looks every 500 ms for a
 * message starting "H0001", answers "D0001" and closes; Cancel sets the stop event to end a read
 * in progress. ParseHostCommand reads the "H<number>" commands the host sends.
 */
#include "device/selfdiag/host_link.h"

#include <mutex>

#include "device/selfdiag/number_text.h"
#include "device/selfdiag/test_items.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

namespace {

// Runs its body once per process, however many link dialogs are made; the dialog's constructor
// calls it before the template is used.
void RegisterHostLinkResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kHostLinkDialogId,
            u"VETA Link",
            {0, 0, 150, 120},
            {ui::Static(IDC_HOST_CONNECTING, {6, 6, 138, 12}, u"Connecting to Host ..."),
             ui::Icon(-1, {6, 22, 20, 20}, u"#193"),
             ui::Static(-1, {30, 22, 114, 20}, u"Please duck Pocket PC onto the cradle."),
             ui::Static(-1, {6, 46, 138, 47},
                        u"If the Pocket PC has already connected to Host, Please remove it from "
                        u"the cradle at first, then duck again."),
             ui::Button(IDC_HOST_START, {10, 96, 50, 14}, u"Start", BS_PUSHBUTTON),
             ui::Button(IDCANCEL, {90, 96, 50, 14}, u"Cancel")}});
        // Image 193 is the one the template's "#193" icon names: 16 by 16 pixels, 256 of one grey.
        ui::Image cradle{16, 16, std::vector<COLORREF>(256, RGB(64, 64, 64)), std::nullopt};
        ui::RegisterIconImage(193, cradle);
    });
}

}  // namespace

// One auto-reset event made on the first call and shared by every port and dialog: ReadMessage
// resets and polls it, OnCancel sets it.
HANDLE HostLinkStopEvent() {
    static HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return stop;
}

// Bytes without a NUL stay in m_pending across calls, so "H0" then "001\0" give one message
// "H0001". With a limit L a message of L-1 characters passes; at L characters it is dropped whole,
// counted in m_nDropped, and its NUL gives nothing.
std::vector<std::string> CHostMessageFramer::Feed(std::span<const std::byte> bytes) {
    std::vector<std::string> complete;
    for (std::byte b : bytes) {
        const char c = static_cast<char>(b);
        if (c == '\0') {
            if (!m_bDiscarding) complete.push_back(std::move(m_pending));
            m_pending.clear();
            m_bDiscarding = false;
            continue;
        }
        if (m_bDiscarding) continue;
        if (m_pending.size() + 1 >= kHostMessageLimit) {
            // No message of the link is this long: it goes, up to its NUL.
            m_pending.clear();
            m_bDiscarding = true;
            ++m_nDropped;
            continue;
        }
        m_pending.push_back(c);
    }
    return complete;
}

CHostLinkPort::~CHostLinkPort() {
    Close();
}

// Any handle held before is closed first; when setting the state or timeouts fails, the new handle
// is closed too and the port stays closed.
BOOL CHostLinkPort::Open(const std::u16string& port) {
    Close();
    HANDLE h = CreateFileW(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = kHostLinkBaud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Reads return at once with what has come: the page polls.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
        CloseHandle(h);
        return FALSE;
    }
    m_hPort = h;
    // The port's number is what ParseUnsigned reads from the first digit on, or -1 when the name
    // has no digit.
    const std::size_t digits = port.find_first_of(u"0123456789");
    m_nPort = digits == std::u16string::npos
                  ? -1
                  : static_cast<int>(ParseUnsigned(std::u16string_view(port).substr(digits), 10));
    // A fresh framer and an empty ready list, so no bytes of an earlier session reach this one.
    m_framer = CHostMessageFramer();
    m_ready.clear();
    return TRUE;
}

void CHostLinkPort::Close() {
    if (m_hPort == INVALID_HANDLE_VALUE) return;
    // Aborts pending reads and writes and drops both buffers before the handle goes; a second
    // Close does nothing.
    PurgeComm(m_hPort, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
}

// The NUL added is the one the host's framer cuts at, so "D0001" gives 6 bytes written. A failure
// returns 0xFFFFFFFE, where SendAnsi and SendBytes return 0.
DWORD CHostLinkPort::SendText(std::u16string_view text) {
    std::string bytes = platform::WideToAnsi(text);
    bytes.push_back('\0');
    DWORD written = 0;
    if (!IsOpen() ||
        !WriteFile(m_hPort, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return 0xFFFFFFFE;
    return written;
}

DWORD CHostLinkPort::SendAnsi(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    DWORD written = 0;
    if (!IsOpen() ||
        !WriteFile(m_hPort, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return 0;
    return written;
}

DWORD CHostLinkPort::SendBytes(const void* bytes, DWORD length) {
    DWORD written = 0;
    if (!IsOpen() || !WriteFile(m_hPort, bytes, length, &written, nullptr)) return 0;
    return written;
}

// The count of received bytes waiting in the driver, taken from ClearCommError; 0 when closed or
// when that call fails.
DWORD CHostLinkPort::PendingBytes() {
    if (!IsOpen()) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(m_hPort, &errors, &stat)) return 0;
    return stat.cbInQue;
}

// Reads only what is waiting, so it never waits; a message still without its NUL stays in the
// framer, and everything ready is handed out with m_ready emptied.
std::vector<std::string> CHostLinkPort::Receive() {
    const DWORD waiting = PendingBytes();
    if (waiting > 0) {
        std::vector<std::byte> chunk(waiting);
        DWORD got = 0;
        if (ReadFile(m_hPort, chunk.data(), waiting, &got, nullptr) && got > 0) {
            for (std::string& m : m_framer.Feed(std::span<const std::byte>(chunk.data(), got)))
                m_ready.push_back(std::move(m));
        }
    }
    std::vector<std::string> out;
    out.swap(m_ready);
    return out;
}

// The reset drops a stop set before this read. One window message is dispatched each pass, so
// Cancel can run while this waits. A message longer than size-1 characters is cut, 199 for size
// 200; size 0 leaves it whole. Messages behind the first stay in m_ready. The result is empty only
// when stopped.
std::optional<std::string> CHostLinkPort::ReadMessage(std::size_t size) {
    HANDLE stop = HostLinkStopEvent();
    ResetEvent(stop);
    m_bBusy = TRUE;
    std::optional<std::string> message;
    while (!message) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
        if (m_ready.empty()) {
            for (std::string& m : Receive()) m_ready.push_back(std::move(m));
        }
        if (!m_ready.empty()) {
            message = std::move(m_ready.front());
            m_ready.erase(m_ready.begin());
            if (size > 0 && message->size() > size - 1) message->resize(size - 1);
            break;
        }
        // Nothing yet: wait a little for bytes or the stop, without spinning.
        if (WaitForSingleObject(stop, 20) == WAIT_OBJECT_0) break;
    }
    m_bBusy = FALSE;
    return message;
}

// "H" and a decimal number up to 9999; an empty message, another first letter or an unlisted
// number gives nothing.
std::optional<HostCommand> ParseHostCommand(std::string_view message) {
    if (message.empty() || message[0] != 'H') return std::nullopt;
    std::size_t end = 0;
    const DWORD number = ParseUnsigned(message.substr(1), 10, &end);
    if (number > 9999) return std::nullopt;
    const std::size_t at = 1 + end;  // the parse position: just after the number
    HostCommand command;
    command.number = number;
    switch (number) {
        case 1:
        case 2:
        case 6:
        case 11:
            return command;
        case 8:
        case 9: {
            // The character one after the parse position, which must lie inside the message.
            if (at + 1 >= message.size()) return std::nullopt;
            command.value = message[at + 1];
            return command;
        }
        case 4: {
            // The name starts one after the parse position and ends at the first blank; the
            // arguments follow that blank (none without one). The table's row is the first whose
            // name the given one begins with.
            if (at >= message.size()) return std::nullopt;
            // For "H0004 LED /B": the name is "LED", argsAt is 5+1+3+1 = 10 and args "/B"; for
            // "H0004 LED" args is empty and argsAt is the message's length.
            const std::string_view payload = message.substr(at + 1);
            const std::size_t blank = payload.find(' ');
            command.name = std::string(payload.substr(0, blank));
            command.argsAt = blank == std::string_view::npos ? message.size() : at + 1 + blank + 1;
            command.args = std::string(message.substr(command.argsAt));
            command.row = FindTestItem(platform::AnsiToWide(command.name));
            return command;
        }
        default:
            return std::nullopt;
    }
}

// Each character is converted on its own in the code page; the first whose bytes would go past 16
// ends the copy, so with two bytes per character only 8 fit. No terminator is written and bytes
// after those used are left as they were.
void PutDeviceText(char (&field)[16], std::u16string_view text, UINT codePage) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size() && i < 16; ++i) {
        const std::string bytes = platform::WideToAnsi(text.substr(i, 1), codePage);
        if (used + bytes.size() > 16) break;
        for (char b : bytes) field[used++] = b;
    }
}

CHostLinkDlg::CHostLinkDlg(CHostLinkPort& port) : CDialog(kHostLinkDialogId), m_port(port) {
    RegisterHostLinkResources();
    MapCommand(IDC_HOST_START, [this] { OnStart(); });
}

// Start is hidden and disabled, so only the click the timer posts reaches OnStart, half a second
// after the dialog opens.
BOOL CHostLinkDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ShowItem(IDC_HOST_START, false);
    EnableItem(IDC_HOST_START, false);
    SetTimer(kGreetingTimer, 500);
    return TRUE;
}

// The timer is killed before the click is posted, so only one read runs at a time, and OnStart
// runs from the message loop rather than inside this handler.
void CHostLinkDlg::OnTimer(UINT_PTR id) {
    if (id != kGreetingTimer) return;
    KillTimer(kGreetingTimer);
    PostMessage(WM_COMMAND, MAKEWPARAM(IDC_HOST_START, BN_CLICKED),
                reinterpret_cast<LPARAM>(GetDlgItem(IDC_HOST_START)));
}

// A ReadMessage running in OnStart sees the event set and returns empty.
void CHostLinkDlg::OnCancel() {
    // A greeting still awaited is given up.
    SetEvent(HostLinkStopEvent());
    CDialog::OnCancel();
}

// A message of up to 199 characters starting "H0001" is the greeting; the reply goes out
// NUL-terminated and the dialog ends with IDOK.
void CHostLinkDlg::OnStart() {
    const auto message = m_port.ReadMessage(200);
    if (!message) return;  // stopped: the dialog is ending
    if (message->size() >= 5 && message->compare(0, 5, "H0001") == 0) {
        m_port.SendText(u"D0001");
        EndDialog(IDOK);
        return;
    }
    // Not the greeting: look again for the next message.
    SetTimer(kGreetingTimer, 500);
}

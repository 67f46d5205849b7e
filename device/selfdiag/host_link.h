// The serial host link: a test station on the desktop drives the suite over the handheld's
// cradle line. Every message either way is 8-bit text ending with a NUL; the station's commands
// are "H" and a number (and for some a separator and a payload), the replies "D" and four digits.
//
// CHostLinkPort wraps the open port; its receive step (Receive) keeps what came across polls in
// a 4 KB framing buffer (CHostMessageFramer) and hands out each complete message in order.
// ParseHostCommand reads a message as the Component page's HandleHostCommand acts on it.
//
//     CHostLinkPort port;
//     port.Open(u"COM1:");                       // 38400 baud, 8 data bits, no parity, 1 stop
//     for (const std::string& m : port.Receive()) handle(m);
//     port.SendText(u"D0001");
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/tests/common/result_store.h"
#include "platform/core/text.h"
#include "platform/ui/ui.h"

inline constexpr TestResultCode RC_UNKNOWN_ITEM = 0x820000C0;
inline constexpr UINT_PTR kHostPollTimer = 402;
inline constexpr UINT kHostPollPeriod = 200;  // ms
inline constexpr int kHostLinkDialogId = 189;
inline constexpr int IDC_HOST_START = 1003;
inline constexpr int IDC_HOST_CONNECTING = 1063;
inline constexpr UINT_PTR kGreetingTimer = 143;
// The longest message the link takes; a longer one is dropped whole.
inline constexpr std::size_t kHostMessageLimit = 4096;
// The link's settings: 38400 baud, 8 data bits, no parity, one stop bit.
inline constexpr DWORD kHostLinkBaud = 38400;

// The stop event of the link's waits: unnamed, auto-reset, made on first use, lives with the
// program. ReadMessage ends its wait when it is set.
HANDLE HostLinkStopEvent();

// Cuts a byte stream into NUL-ended messages.
class CHostMessageFramer {
  public:
    // The messages these bytes complete, in order, without their NUL. A message that grows past
    // kHostMessageLimit bytes is dropped, with the rest of it up to its NUL.
    std::vector<std::string> Feed(std::span<const std::byte> bytes);
    // Messages dropped for their length so far.
    std::size_t Dropped() const { return m_nDropped; }
    std::size_t Pending() const { return m_pending.size(); }

  private:
    std::string m_pending;
    bool m_bDiscarding = false;
    std::size_t m_nDropped = 0;
};

class CHostLinkPort {
  public:
    CHostLinkPort() = default;
    virtual ~CHostLinkPort();
    CHostLinkPort(const CHostLinkPort&) = delete;
    CHostLinkPort& operator=(const CHostLinkPort&) = delete;

    // Opens the port (a device name, "COM1:") with the link's settings; FALSE when it cannot.
    BOOL Open(const std::u16string& port);
    bool IsOpen() const { return m_hPort != INVALID_HANDLE_VALUE; }
    void Close();

    // The text in the ANSI code page with its NUL; the bytes written, 0xFFFFFFFE when the write
    // failed.
    DWORD SendText(std::u16string_view text);
    // The 8-bit text with its NUL; 0 on failure.
    DWORD SendAnsi(std::string_view text);
    // The bytes as they are; 0 on failure.
    DWORD SendBytes(const void* bytes, DWORD length);
    // The bytes that came and were not read yet.
    DWORD PendingBytes();
    // The receive step: reads what waits without waiting and returns the messages it completed.
    std::vector<std::string> Receive();
    // Waits, serving the thread's window messages, until a whole message came or the stop event
    // is set; the message (without its NUL) cut to size - 1 bytes, none when stopped.
    std::optional<std::string> ReadMessage(std::size_t size);
    // Messages dropped for their length so far (each also traced by the page).
    std::size_t Dropped() const { return m_framer.Dropped(); }

    int m_nPort = -1;
    BOOL m_bBusy = FALSE;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;

  private:
    CHostMessageFramer m_framer;
    std::vector<std::string> m_ready;  // complete messages not handed out yet
};

// A station's command as the Component page acts on it.
struct HostCommand {
    DWORD number = 0;
    // H4: the name as sent, the row of TestItemTable it names (FindTestItem: -1 when none) and
    // the test's command line, which starts at `argsAt` in the message (its end when there is
    // none).
    int row = -1;
    std::string name;
    std::string args;
    std::size_t argsAt = 0;
    // H8 and H9: the character one after the number's separator.
    char value = 0;
};

// The command a message carries; none for a message the link ignores: not "H", a number above
// 9999 or not one of 1, 2, 4, 6, 8, 9, 11, and an H4, H8 or H9 that ends before the character it
// reads. H4's name is the payload up to its first blank, what follows the blank the command line.
std::optional<HostCommand> ParseHostCommand(std::string_view message);

// A text field of the device profile: the text's first 16 characters in the code page, as many
// whole characters as fit in the field's 16 bytes (a double-byte character is never cut); the rest
// of the field is left as it was (zero).
void PutDeviceText(char (&field)[16], std::u16string_view text, UINT codePage = CP_ACP);

// Waits for the station's greeting "H0001" and answers "D0001"; its owner opened the port.
class CHostLinkDlg : public CDialog {
  public:
    explicit CHostLinkDlg(CHostLinkPort& port);
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnCancel() override;
    void OnStart();

  private:
    CHostLinkPort& m_port;
};

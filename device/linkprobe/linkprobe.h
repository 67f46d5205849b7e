// CLinkprobe, the suite's Bluetooth diagnostic library (Linkprobe.dll beside the program that
// imports it): derive from it, override the two callbacks, and read what it found in its files.
//
//     class Page : public CLinkprobe {
//         void OnExplorePiconetComplete(DIAG_STATUS_CODE) override { ...read abtid.txt... }
//     };
//     page.DiagInit("\\VETA");        // the log folder, and the test servers of ServerID.txt
//     page.ReadBluetoothID();          // btid.txt: the handheld's own address
//     page.ExplorePiconet();           // abtid.txt once the inquiry ends, then the callback
//
// Its files (link_files.h) follow one location rule: a file is first opened as "\Storage Card\"
// and its name, and only when that fails in the log folder. ReadLogFile reads one the same way.
//
// The callbacks run on the Bluetooth SDK's notification thread, never the caller's: an override
// hands its news to its own thread (a page posts to its window). Before the deriving object's
// own part goes it calls StopExplore, so no callback reaches it half destroyed.
//
// The server list (ServerID.txt, read by each DiagInit and added to the list's head) and the list
// of devices found (every answer since the library was loaded, newest first, repeats too) are
// shared by all objects of the process. An object owns its SDK objects and is not copied.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/core/types.h"

class CDiagInquiry;
class CDiagSppClient;

class CLinkprobe {
  public:
    enum DIAG_STATUS_CODE { DIAG_STATUS_SUCCESS = 0, DIAG_STATUS_FAILURE = 1 };

    CLinkprobe();
    // Deletes the SDK objects (stopping them first) and shuts the SDK down.
    ~CLinkprobe();
    CLinkprobe(const CLinkprobe&) = delete;
    CLinkprobe& operator=(const CLinkprobe&) = delete;

    // Connects to the serial-port server `server` (6 bytes) for an echo test: 1 when the request
    // was taken (OnConnectionStatusChange follows), 0 when not (or one is open still).
    int CreateConnection(const BYTE* server);
    // Sets the log folder (8-bit, at most 186 characters) and reads ServerID.txt into the server
    // list: 1 when the list holds a server afterwards; 0 for no folder, a longer one, a file that
    // opens nowhere, or an empty list.
    int DiagInit(const char* folder);
    // Starts an inquiry: 1 when it started (OnExplorePiconetComplete follows), else 0 and
    // abtid.txt says "abtid:Piconet Search Failed".
    int ExplorePiconet();
    // The server list from its head (the last line read): 1 with the address in `buffer`, 0 at
    // the end (the buffer untouched).
    int GetFirstServerID(BYTE* buffer);
    int GetNextServerID(BYTE* buffer);
    virtual void OnExplorePiconetComplete(DIAG_STATUS_CODE status);
    virtual void OnConnectionStatusChange(DIAG_STATUS_CODE status);
    // Writes btid.txt with the handheld's address: non-zero when it was read and written.
    int ReadBluetoothID();
    // Ends the connection of CreateConnection: 1, or 0 when there is none.
    int StopConnection();

    // Stops a running inquiry: no callback of it comes after this returns.
    void StopExplore();
    // Reads the library's file `name` ("btid.txt") by its location rule, at most `limit` bytes:
    // false when it opens in neither place or cannot be read.
    bool ReadLogFile(const char* name, std::string* bytes, DWORD limit = 65536) const;

    // The longest log folder: "%s\ServerID.txt" must fit 200 bytes.
    static constexpr std::size_t kMaxLogDir = 186;

  protected:
    char m_szLogDir[200];
    CDiagInquiry* m_pInquiry;
    std::atomic<CDiagSppClient*> m_pConnection;

  private:
    int SetAlternateLogDir(const char* folder);
};

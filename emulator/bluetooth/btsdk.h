// Our stand-in for the Bluetooth stack's SDK library ("BtSdkCE30.dll" in "\Windows"): the classes
// a handheld program derives from to search for devices and to open a serial-port connection, on
// the handheld's emulated radio (bt_state.h, `handheld ctl bt`).
//
//     class Finder : public CBtIf {
//         ~Finder() override { StopInquiry(); }          // before this part goes
//         void OnDeviceFound(BD_ADDR a, DEV_CLASS, BD_NAME, BOOL) override { ... }
//         void OnInquiryFinished(BOOL, short) override { ... }
//     };
//     Finder f;
//     if (f.GetLocalDeviceInfo()) ...f.m_BdAddr...;     // the handheld's own address
//     f.StartInquiry();                                  // the answers follow as notifications
//
// Notifications come from a thread of the SDK's own, one per object, never from the caller's:
// an inquiry reports each device in range (in the order they came into range, about a second
// apart on the platform clock), then its end; a connection reports its state once. A notification
// may call back into its object (StopInquiry, StartInquiry, RemoveConnection, even delete it).
// StopInquiry and RemoveConnection from another thread return only once a notification of that
// object that is under way has returned, and no other follows: a derived class stops its
// inquiry or connection in its own destructor, before its part of the object goes.
//
// A connection's virtual COM port ("COMn:", n as `bt com` sets it) is served by the remote
// device while the connection lasts, as its serial-port service is set (`bt peer add ADDR spp
// echo|silent|garbled|refuse|drop`).
#pragma once

#include <memory>

#include "platform/core/types.h"

using BD_ADDR = BYTE[6];
using DEV_CLASS = BYTE[3];
using BD_NAME = BYTE[248];

class CBtIf {
  public:
    CBtIf();
    virtual ~CBtIf();
    CBtIf(const CBtIf&) = delete;
    CBtIf& operator=(const CBtIf&) = delete;

    // Reads the handheld's own device information: TRUE with its address in m_BdAddr; FALSE
    // while the radio is off (or the read fails).
    BOOL GetLocalDeviceInfo();
    // Starts a device inquiry (a running one of this object is stopped first): TRUE when it
    // started; FALSE while the radio is off or the stack refuses.
    BOOL StartInquiry();
    // Stops the inquiry of this object: nothing more is reported of it.
    void StopInquiry();

    // A device answered the inquiry.
    virtual void OnDeviceFound(BD_ADDR bda, DEV_CLASS devClass, BD_NAME name, BOOL connected) {}
    // The inquiry ended by itself (not after StopInquiry).
    virtual void OnInquiryFinished(BOOL success, short responses) {}
    virtual void OnDiscoveryComplete() {}
    virtual void OnStackStatusChange(int newStatus) {}
    virtual void OnAudioConnected(WORD audioHandle) {}
    virtual void OnAudioDisconnect(WORD audioHandle) {}

    BD_ADDR m_BdAddr{};  // the handheld's address, after GetLocalDeviceInfo

    struct Inquiry;

  private:
    std::shared_ptr<Inquiry> inquiry_;
};

class CSppClient {
  public:
    enum SPP_CLIENT_RETURN_CODE {
        SUCCESS = 0,
        NO_BT_SERVER = 1,       // the radio is off
        ALREADY_CONNECTED = 2,  // this client has a connection (requested or up)
        NOT_CONNECTED = 3,      // RemoveConnection with none
        INVALID_PARAMETER = 4,
    };
    enum SPP_STATE_CODE {
        SPP_CONNECTED = 0,
        SPP_DISCONNECTED = 1,
        SPP_RFCOMM_CONNECTION_FAILED = 2,  // the device is out of range or refused
        SPP_PORT_IN_USE = 3,               // the virtual COM port is taken
        SPP_SERVICE_NOT_FOUND = 4,         // the device has no serial-port service
    };

    CSppClient();
    virtual ~CSppClient();
    CSppClient(const CSppClient&) = delete;
    CSppClient& operator=(const CSppClient&) = delete;

    // Asks for a connection to the serial-port service of the device `bda`; SUCCESS when the
    // request was taken (its outcome follows as OnSppStateChange).
    SPP_CLIENT_RETURN_CODE CreateConnection(const BD_ADDR bda, LPCWSTR serviceName);
    // Ends the connection (or the request): nothing more is reported of it, its COM port goes.
    SPP_CLIENT_RETURN_CODE RemoveConnection();

    // The connection's state: SPP_CONNECTED with its virtual COM port number, or why not.
    virtual void OnSppStateChange(const BD_ADDR bda, const BD_NAME deviceName, LPCWSTR serviceName,
                                  WORD comPort, SPP_STATE_CODE state) {}

    struct Connection;

  private:
    std::shared_ptr<Connection> connection_;
};

// Shuts the SDK down for this process: every inquiry and connection of it ends, nothing more is
// reported. Objects stay usable (a new inquiry starts the SDK again).
void WIDCOMMSDK_ShutDown();

// How often this process shut the SDK down (for tests of its users).
unsigned WIDCOMMSDK_ShutDownCount();

// Device files: what CreateFileW opens for a device name ("COM1:", "COM260:", "SCP1:"; three
// letters, a number and a colon), never a file. Which devices a handheld has is the device
// model's (DeviceModel::OpenDevice); the OS layer gives their handles to ReadFile, WriteFile,
// DeviceIoControl and CloseHandle, and a serial port's to the communication calls (ce.h).
//
// A serial port (ComPort) is generic: the port "COMn" of a handheld is a socket of its state
// folder's ports/ folder ("comn.port") served by the port's peer (platform::serial::PortPeer, made
// with CreateIn on that folder: a test, a test station, a loopback). The port opens whether a
// peer is there or not, as a port with no cable does; it reaches the peer as soon as one serves
// it and while it does: what is written without a peer is lost on the line, reads wait their
// time-outs. One opener at a time (ERROR_ACCESS_DENIED for a second). A read waits with no lock
// of the port held, so another thread writes meanwhile; CloseHandle ends it.
//
// Read time-outs (SetCommTimeouts) as the handheld's serial driver takes them:
//   all zero                              wait until the buffer is full
//   interval MAXDWORD, the others 0       at once, with what has come (maybe nothing)
//   interval and multiplier MAXDWORD,     wait up to the constant for the first byte, then at
//     constant between 0 and MAXDWORD     once with what has come
//   otherwise                             multiplier x size + constant for the whole read (none
//                                         when both are 0), the interval between two bytes once
//                                         one came (none when 0)
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ce/ce.h"
#include "platform/serial/serial.h"

namespace ce {

class ComPort;

class DeviceFile {
  public:
    virtual ~DeviceFile() = default;
    virtual BOOL Read(void* buffer, DWORD size, DWORD* read) = 0;
    virtual BOOL Write(const void* buffer, DWORD size, DWORD* written) = 0;
    virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned) = 0;
    // The serial port behind the handle, for the communication calls; null for another device.
    virtual ComPort* AsComPort() { return nullptr; }
    // Its handle was closed: calls still running on other threads end now (a read with what it
    // had, or failing), and later ones fail. The device itself goes with the last of them.
    virtual void Closed() {}
};

// The ports folder of a handheld's state folder, and where the peer of its port `key` ("com1")
// serves it.
std::filesystem::path PortFolder(const std::filesystem::path& stateDir);

// The line settings of a port as its peer sees them: "38400,8,N,1" (rate, data bits, parity N O E
// M S, stop bits 1, 1.5 or 2). The opener of port `key` keeps them in the ports folder's
// "<key>.line" from its open (the driver's 9600,8,N,1) through each SetCommState to its close.
std::string LineSettingsText(const DCB& dcb);
std::filesystem::path PortLineFile(const std::filesystem::path& stateDir, const std::string& key);

class ComPort : public DeviceFile {
  public:
    // Opens the port "COMn" of the handheld of `stateDir`; null with ERROR_ACCESS_DENIED while
    // another opener holds it (ERROR_INVALID_NAME for a name that is no port's).
    static std::unique_ptr<ComPort> Open(const std::filesystem::path& stateDir,
                                         std::u16string_view name, DWORD* error);
    ~ComPort() override;

    BOOL Read(void* buffer, DWORD size, DWORD* read) override;
    BOOL Write(const void* buffer, DWORD size, DWORD* written) override;
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override;
    ComPort* AsComPort() override { return this; }

    BOOL GetState(DCB* dcb);
    BOOL SetState(const DCB* dcb);
    BOOL Setup(DWORD inQueue, DWORD outQueue);
    BOOL SetMask(DWORD mask);
    BOOL GetMask(DWORD* mask);
    BOOL WaitEvent(DWORD* events);
    BOOL SetTimeouts(const COMMTIMEOUTS* timeouts);
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
    BOOL ClearError(DWORD* errors, COMSTAT* stat);
    BOOL Purge(DWORD flags);
    BOOL Escape(DWORD function);
    BOOL ModemStatus(DWORD* status);

  private:
    ComPort() = default;
    // The link to the peer: the one there is, else a new one when a peer serves the port now.
    std::shared_ptr<SerialPort> Link();
    void DropLink(const std::shared_ptr<SerialPort>& link);
    BOOL Lines(DWORD code);
    // Runs `step` on the link (null while no peer serves the port) until it gives a result,
    // looking again every few milliseconds: the one wait of reads and WaitCommEvent. A closed
    // handle or a stopped thread ends it with `onStop`'s result.
    template <typename Step, typename OnStop>
    BOOL Until(Step step, OnStop onStop);
    void Closed() override;
    // Leaves the line settings where the peer reads them.
    void PublishLine();

    std::string dir_;
    std::string key_;
    int lockFd_ = -1;
    std::mutex lock_;
    std::shared_ptr<SerialPort> link_;
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
    DWORD maskChanges_ = 0;
    DWORD inQueue_ = 4096;
    DWORD outQueue_ = 4096;
    bool dtr_ = false;
    bool rts_ = false;
    bool wasConnected_ = false;
    bool closed_ = false;
};

}  // namespace ce

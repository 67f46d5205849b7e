// A handheld module for the tests of the agent host: exports that behave well and badly.

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/core/memory.h"
#include "shared/device_records.h"

#ifndef TEST_AGENT_TAG
#define TEST_AGENT_TAG "A"
#endif

namespace {

void ReleaseInput(DWORD cbInput, BYTE* pInput) {
    if (pInput && cbInput && !IsBadReadPtr(pInput, cbInput)) LocalFree(pInput);
}

HRESULT AnswerBytes(const void* data, DWORD size, DWORD* pcbOutput, BYTE** ppOutput) {
    auto* out = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (!out) return E_FAIL;
    std::memcpy(out, data, size);
    *ppOutput = out;
    *pcbOutput = size;
    return S_OK;
}

}  // namespace

extern "C" {

// Answers its input; no input answers nothing.
HRESULT Echo(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    HRESULT hr = S_OK;
    if (pInput && cbInput) hr = AnswerBytes(pInput, cbInput, pcbOutput, ppOutput);
    ReleaseInput(cbInput, pInput);
    return hr;
}

// Which build of the module answered.
HRESULT WhoAmI(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    return AnswerBytes(TEST_AGENT_TAG, sizeof TEST_AGENT_TAG - 1, pcbOutput, ppOutput);
}

// Counts the calls made to this loaded module (state that lives as long as the module).
HRESULT CountCalls(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    static DWORD calls = 0;
    ++calls;
    ReleaseInput(cbInput, pInput);
    return AnswerBytes(&calls, sizeof calls, pcbOutput, ppOutput);
}

// The local blocks alive in the process that runs the module, counted before answering.
HRESULT LiveBlocks(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    DWORD live = static_cast<DWORD>(platform::LiveLocalBlocks());
    return AnswerBytes(&live, sizeof live, pcbOutput, ppOutput);
}

// The process id of the agent host that runs the module.
HRESULT HostPid(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    DWORD pid = static_cast<DWORD>(::getpid());
    return AnswerBytes(&pid, sizeof pid, pcbOutput, ppOutput);
}

HRESULT Crash(DWORD, BYTE*, DWORD*, BYTE**, IRAPIStream*) {
    std::raise(SIGSEGV);
    return S_OK;
}

// Fails but leaves an answer behind, which the host must not send.
HRESULT FailWithAnswer(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                       IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    AnswerBytes("junk", 4, pcbOutput, ppOutput);
    return E_FAIL;
}

// Claims an answer that is no local block.
HRESULT BadAnswer(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    static BYTE notABlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ReleaseInput(cbInput, pInput);
    *ppOutput = notABlock;
    *pcbOutput = sizeof notABlock;
    return S_OK;
}

// Claims a larger answer than it allocated.
HRESULT OversizedAnswer(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                        IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    *ppOutput = static_cast<BYTE*>(LocalAlloc(LPTR, 4));
    *pcbOutput = 1 << 20;
    return S_OK;
}

// Never returns.
HRESULT Hang(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    for (;;) Sleep(1000);
}

// Starts a handheld program and answers its process id, as an agent that starts a program of its
// own does (Reset2Eboot its wait screen). The input is the program's path and its command line,
// two wide texts each ending in its NUL.
HRESULT StartProgram(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream*) {
    std::u16string texts;
    if (pInput && cbInput % 2 == 0) {
        texts.resize(cbInput / 2);
        std::memcpy(texts.data(), pInput, cbInput);
    }
    ReleaseInput(cbInput, pInput);
    const auto end = texts.find(u'\0');
    if (end == std::u16string::npos || texts.back() != u'\0') return E_FAIL;
    const std::u16string path = texts.substr(0, end);
    const std::u16string commandLine = texts.substr(end + 1, texts.size() - end - 2);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), commandLine.c_str(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &info))
        return E_FAIL;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    DWORD pid = info.dwProcessId;
    return AnswerBytes(&pid, sizeof pid, pcbOutput, ppOutput);
}

// Asks the handheld to restart.
HRESULT Reboot(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    ReleaseInput(cbInput, pInput);
    DWORD returned = 0;
    return KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, &returned) ? S_OK : E_FAIL;
}

// Data, not a function: calling it would jump into these bytes.
__attribute__((visibility("default"))) unsigned char DataBlock[64] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // extern "C"

// A handheld module for the tests of module loading: one export in the form of the remote API's
// agent calls, a data object that is no function, and a tag telling its two builds apart.
#include <cstring>

#include "platform/core/memory.h"
#include "platform/core/types.h"

#ifndef TEST_MODULE_TAG
#define TEST_MODULE_TAG "A"
#endif

extern "C" {

// Not a function: loading code must never offer it as one.
const char Tag[] = TEST_MODULE_TAG;

// Answers its input; no input answers nothing.
HRESULT Echo(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput, void*) {
    HRESULT hr = S_OK;
    if (pInput && cbInput) {
        auto* out = static_cast<BYTE*>(LocalAlloc(LPTR, cbInput));
        if (out) {
            std::memcpy(out, pInput, cbInput);
            *ppOutput = out;
            *pcbOutput = cbInput;
        } else {
            hr = E_FAIL;
        }
    }
    if (pInput && cbInput) LocalFree(pInput);
    return hr;
}

}  // extern "C"

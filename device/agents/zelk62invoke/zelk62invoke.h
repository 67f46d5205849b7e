// ZELK62Invoke: the handheld agent of the power applet update. Its one export answers the
// handheld's OEM info text, ROM name and platform identifier as a TargetInfo record; the desktop
// decides from them whether the update is meant for this handheld. It keeps no state.
#pragma once

#include "platform/core/types.h"

struct IRAPIStream;

extern "C" {

// The remote-API export. Input: none expected; a block sent all the same is released unread.
// Answer: TargetInfo, 204 bytes. Result: 1 (S_FALSE) with the answer; E_FAIL with no answer when
// the answer block cannot be allocated.
HRESULT GetZELK62Info(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                      IRAPIStream* pStream);
}

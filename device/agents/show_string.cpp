// FnZELKShowString: a text of the desktop straight into the frame buffer.

#include "device/agents/screen_printer.h"
#include "device/agents/zelk_invoke.h"
#include "device/agents/zelk_invoke_device.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "shared/device_records.h"

namespace {

constexpr std::uint16_t kShowStringColour = 0x8080;

}  // namespace

extern "C" HRESULT FnZELKShowString(DWORD cbInput, BYTE* pInput, DWORD*, BYTE**, IRAPIStream*) {
    if (!pInput || cbInput == 0 || IsBadReadPtr(pInput, cbInput)) return E_FAIL;
    // The request is the frame-buffer word, a reserved word and the text: a block too short for
    // the words is refused, and the text is read only up to the end of the block.
    if (cbInput < kShowStringTextOffset) {
        zelk::ReleaseInput(cbInput, pInput);
        return E_FAIL;
    }
    zelk::ScreenPrinter& printer = zelk::Printer();
    if (printer.Select(le::Get32(pInput))) {
        printer.Clear();
        for (DWORD i = kShowStringTextOffset; i < cbInput && pInput[i] != 0; ++i)
            printer.Put(pInput[i], kShowStringColour);
        printer.Flush();
    }
    zelk::ReleaseInput(cbInput, pInput);
    return E_FAIL;
}

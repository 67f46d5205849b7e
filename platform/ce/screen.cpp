// The device's screen: its size now and turning it, as the device model says.

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"

namespace ce {

std::optional<ScreenSize> CurrentScreen() {
    const DeviceModel* model = InstalledDeviceModel();
    if (!model) return std::nullopt;
    auto size = model->Screen();
    if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
    return size;
}

bool TurnScreen(bool portrait) {
    const DeviceModel* model = InstalledDeviceModel();
    return model && model->TurnScreen(portrait);
}

}  // namespace ce

// The device's screen: its size and turn now, and turning it, as the device model says.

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

bool TurnScreen(int degrees) {
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return false;
    const DeviceModel* model = InstalledDeviceModel();
    return model && model->TurnScreen(degrees);
}

std::optional<int> CurrentScreenTurn() {
    const DeviceModel* model = InstalledDeviceModel();
    return model ? model->ScreenTurn() : std::nullopt;
}

}  // namespace ce

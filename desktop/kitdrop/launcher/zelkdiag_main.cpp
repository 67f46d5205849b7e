#include "desktop/kitdrop/launcher/launcher.h"
#include "desktop/kitdrop/own_path.h"

int main() {
    return RunLauncher(OwnProgramPath());
}

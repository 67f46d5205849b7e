// Flashgate: the handheld program (the command line is ignored).
#include "device/agents/flashgate/flashgate.h"

int main() {
    return flashgate::FlashgateMain();
}

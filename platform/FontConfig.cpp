#include "platform/FontConfig.h"

#include <fontconfig/fontconfig.h>

namespace kestrove::FontConfig {

void readAhead() {
    // The library keeps the first configuration loaded (by any thread) as
    // the current one; the toolkit's own call later returns it at once.
    FcInit();
}

} // namespace kestrove::FontConfig

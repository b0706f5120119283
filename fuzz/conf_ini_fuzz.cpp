// Any bytes as conf.ini: the reader never crashes, and a port it takes is a port.
#include <cstdlib>

#include "station/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tq3::Configuration config =
        tq3::parseConfiguration({reinterpret_cast<const char*>(data), size});
    if (config.tcpPort && (*config.tcpPort < 1 || *config.tcpPort > 65535)) std::abort();
    return 0;
}

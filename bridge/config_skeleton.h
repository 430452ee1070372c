// The config file `brenvolt-bridge --scan-line` writes: the broker section to
// edit and, per line, the link and the controllers the scan found.
#pragma once
#include <string>
#include <vector>

#include "bridge/bridge_config.h"
#include "device/bus_scan.h"

namespace bridge {

struct ScannedLine {
    transport::LinkSettings port;
    std::vector<device::ScanFound> found;
};

// `broker`'s keys (never its password: that line stays a comment; ClientId
// only when the user gave one, else its host-name default), then a
// [LineN] per line with Controllers=... and NameA=... for each controller
// found, its serial number and firmware in a comment above. A line where
// nothing answered keeps Controllers as a comment.
std::string ConfigSkeleton(const BrokerConfig& broker, const std::vector<ScannedLine>& lines);

}  // namespace bridge

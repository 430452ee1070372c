/*
 * Writes the text of a bridge config file from the broker settings and the result of a line scan.
 * The broker keys appear first; an unset optional key stays as a commented example, and the
 * password is always a comment. Each scanned line then becomes a [LineN] section, numbered from 1,
 * with its link settings. A Controllers= list of the addresses that answered follows, and each
 * address gets a NameA= key with a comment line above it showing the controller's serial number
 * and firmware version.
 */
#include "bridge/config_skeleton.h"

#include "device/state_model.h"
#include "platform/host_name.h"

namespace bridge {

std::string ConfigSkeleton(const BrokerConfig& broker, const std::vector<ScannedLine>& lines) {
    // ClientId is written only when one was given; otherwise a comment shows the default built
    // from this host's name.
    std::string text =
        "; brenvolt-bridge: written by brenvolt-bridge --scan-line.\n"
        "; Set the broker, then: systemctl enable --now brenvolt-bridge\n"
        "[Broker]\n"
        "Host=" + broker.host + "\n"
        "Port=" + std::to_string(broker.port) + "\n" +
        (broker.clientId.empty()
             ? "; ClientId: unique per bridge on one broker; by default brenvolt-bridge-<host name>\n; ClientId=" +
                   DefaultClientId(platform::HostName()) + "\n"
             : "ClientId=" + broker.clientId + "\n") +
        (broker.user.empty() ? "; User=\n" : "User=" + broker.user + "\n") +
        "; Password=\n" +
        (broker.caFile.empty() ? "; CaFile=/etc/ssl/certs/ca-certificates.crt\n" : "CaFile=" + broker.caFile + "\n") +
        (broker.certFile.empty() ? "; CertFile=\n; KeyFile=\n"
                                 : "CertFile=" + broker.certFile + "\nKeyFile=" + broker.keyFile + "\n") +
        "BaseTopic=" + broker.baseTopic + "\n"
        "DiscoveryPrefix=" + broker.discoveryPrefix + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ScannedLine& line = lines[i];
        const transport::LinkSettings& p = line.port;
        text += "\n[Line" + std::to_string(i + 1) + "]\n";
        text += "; Type 1: COM port, 2: TCP gateway\nType=" + std::to_string(p.type) + "\n";
        // A COM link gets only its port number; any other type gets the TCP address and port.
        if (p.type == transport::LinkSettings::kCom)
            text += "ComPort=" + std::to_string(p.comPort) + "\n";
        else
            text += "TcpAdr=" + p.tcpAddress + "\nTcpPort=" + std::to_string(p.tcpPort) + "\n";
        text += "Timeout=" + std::to_string(p.timeout) + "\n";
        std::string addresses;
        std::string names;
        for (const device::ScanFound& f : line.found) {
            const std::string a = std::to_string(f.address);
            addresses += (addresses.empty() ? "" : ",") + a;
            // A controller whose settings block was not read has no serial, so its comment shows
            // the empty serial text followed by "?" and its Name is left empty.
            names += "; " + (f.setupRead ? device::SerNumText(f.setup[protocol::SerNumLo], f.setup[protocol::SerNumHi])
                                         : std::string(device::kSerNumEmpty) + " ?") +
                     ", ПО " + device::VersionText(f.state[protocol::SoftVersion]) + "\n";
            names += "Name" + a + "=" + (f.setupRead ? "Brenvolt " + std::to_string(f.Serial()) : "") + "\n";
        }
        // With no controller found, the key stays a comment showing its form.
        text += addresses.empty() ? "; nothing answered: Controllers=1,2,...\n" : "Controllers=" + addresses + "\n";
        text += names;
    }
    return text;
}

}  // namespace bridge

// The TLS keys of [Broker], checked before the bridge starts: what the broker
// connection would otherwise find out at every attempt, for ever.
#pragma once
#include <string>

#include "bridge/bridge_config.h"

namespace bridge {

// CertFile and KeyFile come together, and only with CaFile (TLS is on with
// CaFile). False, with `error` naming the key that is missing.
bool CheckTlsKeys(const BrokerConfig& broker, std::string& error);

// The files load as libmosquitto will load them, through the same TLS
// library: CaFile holds certificates (PEM), CertFile a certificate, KeyFile
// its private key without a passphrase (no one is there to type it). False,
// with `error` naming the key, the file and why.
bool CheckTlsFiles(const BrokerConfig& broker, std::string& error);

}  // namespace bridge

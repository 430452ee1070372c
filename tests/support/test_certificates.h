// Throwaway certificates for TLS tests, made by the openssl program in a
// temporary folder of their own: a CA, a broker certificate it signed for
// 127.0.0.1, a client certificate it signed, and a second CA that signed
// nothing. Elliptic-curve keys, valid for two days.
#pragma once
#include <unistd.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace testsupport {

class TestCertificates {
public:
    static constexpr const char* kOpenSsl = "/usr/bin/openssl";
    static bool Available() { return access(kOpenSsl, X_OK) == 0; }

    // False, with what openssl said, when a step failed.
    bool Make(std::string& error) {
        dir_.write("server.ext", "subjectAltName=IP:127.0.0.1\n");
        dir_.write("client.ext", "extendedKeyUsage=clientAuth\n");
        const auto selfSigned = [this](const std::string& name, const std::string& subject) {
            return std::vector<std::string>{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes", "-days", "2", "-subj", subject, "-keyout", File(name + ".key"),
                                            "-out", File(name + ".crt")};
        };
        const auto request = [this](const std::string& name, const std::string& subject) {
            return std::vector<std::string>{"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes", "-subj", subject, "-keyout", File(name + ".key"),
                                            "-out", File(name + ".csr")};
        };
        const auto sign = [this](const std::string& name) {
            return std::vector<std::string>{"x509", "-req", "-in", File(name + ".csr"), "-CA", File("ca.crt"),
                                            "-CAkey", File("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
                                            File(name + ".ext"), "-out", File(name + ".crt")};
        };
        const std::vector<std::vector<std::string>> steps{
            selfSigned("ca", "/CN=Test CA"), selfSigned("other", "/CN=Other CA"),
            request("server", "/CN=127.0.0.1"), sign("server"),
            request("client", "/CN=brenvolt-bridge"), sign("client")};
        for (const auto& args : steps) {
            const ProgramRun run = RunProgramTo(kOpenSsl, args);
            if (run.status != 0) {
                error = "openssl " + args.front() + ": " + run.err;
                return false;
            }
        }
        return true;
    }

    // "ca.crt", "server.key", "client.crt", "other.crt", ...
    std::string File(const std::string& name) const { return dir_.file(name); }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
};

}  // namespace testsupport

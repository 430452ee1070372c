/*
 * Checks the broker's TLS settings before they are used. CheckTlsKeys checks which of the CA,
 * certificate and key settings are given together. CheckTlsFiles loads the given files into a
 * throwaway OpenSSL client context, to catch unreadable files, files without a certificate or key,
 * keys behind a passphrase and a key that does not match its certificate. Every failure is
 * reported in `error` as "[Broker] <setting>: <reason>" and leaves OpenSSL's error queue empty.
 */
#include "bridge/tls_files.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

#include "bridge/readable_file.h"

namespace bridge {

namespace {

// A key with a passphrase is refused rather than asked for on a terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// It always returns false so callers can return it directly. Clearing OpenSSL's error queue keeps
// old errors from being read by a later check. For example, "KeyFile" with "k.pem is missing"
// gives "[Broker] KeyFile: k.pem is missing".
bool Fail(const char* key, const std::string& what, std::string& error) {
    error = std::string("[Broker] ") + key + ": " + what;
    ERR_clear_error();
    return false;
}

bool Readable(const char* key, const std::string& path, std::string& error) {
    const std::string why = UnreadableFileReason(path);
    // True when the file is readable; otherwise Fail fills `error` and supplies the false result.
    return why.empty() || Fail(key, path + " " + why, error);
}

}  // namespace

bool CheckTlsKeys(const BrokerConfig& b, std::string& error) {
    // A certificate and a key must come as a pair, and either one needs the CA file, since TLS is
    // on only with it.
    if (!b.certFile.empty() && b.keyFile.empty())
        return Fail("KeyFile", "the client certificate's key (PEM), which CertFile needs", error);
    if (!b.keyFile.empty() && b.certFile.empty())
        return Fail("CertFile", "the client certificate (PEM), which KeyFile needs", error);
    if (!b.certFile.empty() && b.caFile.empty())
        return Fail("CaFile", "TLS, which CertFile and KeyFile need, is on only with the CA certificate (PEM)", error);
    return true;
}

bool CheckTlsFiles(const BrokerConfig& b, std::string& error) {
    if (b.caFile.empty()) return true;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) return Fail("CaFile", "the TLS library cannot be used", error);
    // The callback returns 0, so loading a passphrase-protected key fails instead of prompting.
    SSL_CTX_set_default_passwd_cb(ctx.get(), &NoPassphrase);
    if (!Readable("CaFile", b.caFile, error)) return false;
    if (SSL_CTX_load_verify_locations(ctx.get(), b.caFile.c_str(), nullptr) != 1)
        return Fail("CaFile", b.caFile + " holds no certificate", error);
    if (b.certFile.empty()) return true;
    // Both files are checked for reading before either is loaded, so a missing file is reported as
    // missing rather than as holding no certificate or key.
    if (!Readable("CertFile", b.certFile, error) || !Readable("KeyFile", b.keyFile, error)) return false;
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), b.certFile.c_str()) != 1)
        return Fail("CertFile", b.certFile + " holds no certificate", error);
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), b.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // OpenSSL checks the pair while it loads the key.
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        if (mismatch) return Fail("KeyFile", b.keyFile + " is not the key of " + b.certFile, error);
        return Fail("KeyFile", b.keyFile + " holds no private key without a passphrase", error);
    }
    // The pair is checked again once both are loaded.
    if (SSL_CTX_check_private_key(ctx.get()) != 1)
        return Fail("KeyFile", b.keyFile + " is not the key of " + b.certFile, error);
    // Success also leaves the error queue empty.
    ERR_clear_error();
    return true;
}

}  // namespace bridge

// A private SoftHSM2 token for the token suites: see token_fixture.h.
#include "posix/token_fixture.h"

#include <unistd.h>

#include <stdexcept>

#include "posix/signer.h"

namespace korvane::test {
namespace {

void MustRun(const std::string &command) {
    if (Run(command) != 0) throw std::runtime_error("token set-up failed: " + command);
}

}  // namespace

bool SoftHsmToken::Installed() {
    return access(kSoftHsmModule, R_OK) == 0 && Run("command -v softhsm2-util && command -v pkcs11-tool") == 0;
}

SoftHsmToken::SoftHsmToken(const Identity &id) {
    const std::string tokens = dir_.File("tokens");
    const std::string config =
        dir_.Write("softhsm2.conf", "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n" +
                                        "log.level = ERROR\nslots.removable = true\n");
    MustRun("mkdir '" + tokens + "'");
    setenv("SOFTHSM2_CONF", config.c_str(), 1);
    setenv("KORVANE_PKCS11_MODULE", kSoftHsmModule, 1);
    const std::string key = dir_.Write("key.pem", id.keyPem());
    const std::string cert = dir_.Write("cert.der", id.certDer());
    // The import below takes a PKCS#8 key, so the PEM key is rewritten in that form first.
    MustRun("openssl pkcs8 -topk8 -nocrypt -in '" + key + "' -out '" + dir_.File("key8.pem") + "'");
    MustRun("softhsm2-util --init-token --free --label korvane-test --pin " + std::string(kTokenPin) +
            " --so-pin 5678");
    MustRun("softhsm2-util --import '" + dir_.File("key8.pem") +
            "' --token korvane-test --label signer --id 01 --pin " + kTokenPin);
    MustRun(std::string("pkcs11-tool --module ") + kSoftHsmModule + " --token-label korvane-test --login --pin " +
            kTokenPin + " --write-object '" + cert + "' --type cert --id 01 --label signer");
}

SoftHsmToken::~SoftHsmToken() {
    unsetenv("KORVANE_PKCS11_MODULE");
    unsetenv("SOFTHSM2_CONF");
}

// The star stands outside the quotes so that the shell expands it; the folder named in the
// configuration stays.
void SoftHsmToken::Remove() { MustRun("rm -rf '" + dir_.File("tokens") + "'/*"); }

PCCERT_CONTEXT FirstTokenCertificate() {
    HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
    if (!store) return nullptr;
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
    CertCloseStore(store, 0);
    return cert;
}

void TokenTest::SetUp() {
    SeamTest::SetUp();
    if (!SoftHsmToken::Installed())
        GTEST_SKIP() << "SoftHSM2 (libsofthsm2, softhsm2-util, pkcs11-tool) is not installed";
    token_ = std::make_unique<SoftHsmToken>(SharedIdentity());
}

}  // namespace korvane::test

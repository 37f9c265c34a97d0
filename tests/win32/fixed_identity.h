// The committed test identity under the system's CryptoAPI, imported from its
// PKCS#12 file without persisting the key, and the committed content that
// the suites sign with it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The folder of the committed fixtures, with its trailing separator.
inline const std::string kData = KORVANE_SOURCE_DIR "/tests/data/";

struct StoreCloser {
    void operator()(void *store) const { CertCloseStore(store, 0); }
};
struct CertFreer {
    void operator()(const CERT_CONTEXT *cert) const { CertFreeCertificateContext(cert); }
};
using Store = std::unique_ptr<void, StoreCloser>;
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct FixedIdentity {
    Store store;
    Cert cert;  // null when the import failed
    Bytes certDer() const { return Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded); }
};
FixedIdentity ImportFixedIdentity();

// Tests that sign or verify the fixed content with the fixed identity.
class FixedIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        id_ = ImportFixedIdentity();
        ASSERT_TRUE(id_.cert) << "PFXImportCertStore failed with " << std::hex << GetLastError();
        content_ = ReadAll(kData + "fixed-content.txt");
        ASSERT_FALSE(content_.empty());
    }
    FixedIdentity id_;
    Bytes content_;
};

}  // namespace korvane::test

// A signer certificate as the verifying commands print it: see
// certificate_text.h.
#include "certificate_text.h"

#include <string>
#include <vector>

#include "certificate_report.h"
#include "signed_file.h"

namespace korvane::cli {
namespace {

// Reads names, serial number and validity dates out of a Windows certificate context and sets them
// out as report fields. CertificateFields builds the object and AddSigner nests it under "signer";
// both borrow the context and do not free it.
std::string NameOf(PCCERT_CONTEXT cert, DWORD flags) {
    char name[1024] = "";
    DWORD form = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;  // "O=..., CN=..." on every platform
    CertGetNameStringA(cert, CERT_NAME_RDN_TYPE, flags, &form, name, sizeof name);
    return name;
}

std::string SerialOf(PCCERT_CONTEXT cert) {
    const CRYPT_INTEGER_BLOB &serial = cert->pCertInfo->SerialNumber;
    // CryptoAPI stores the serial with its lowest byte first, so it is reversed for print: stored
    // bytes 39 30 come out as "3039".
    std::vector<unsigned char> bigEndian(serial.pbData, serial.pbData + serial.cbData);
    return UpperHex(std::vector<unsigned char>(bigEndian.rbegin(), bigEndian.rend()));
}

}  // namespace

void AddSigner(PCCERT_CONTEXT signer, Fields &out) { out.AddObject("signer") = CertificateFields(signer); }

Fields CertificateFields(PCCERT_CONTEXT signer) {
    Fields s;
    s.Add("subject", NameOf(signer, 0));
    s.Add("issuer", NameOf(signer, CERT_NAME_ISSUER_FLAG));
    s.Add("serial", SerialOf(signer));
    s.AddTime("not_before", UtcText(signer->pCertInfo->NotBefore));
    s.AddTime("not_after", UtcText(signer->pCertInfo->NotAfter));
    return s;
}

}  // namespace korvane::cli

#include "certificate_text.h"

#include <ctime>
#include <vector>

#include "signed_file.h"

namespace korvane::cli {

std::string NameOf(PCCERT_CONTEXT cert, DWORD flags) {
    char name[1024] = "";
    CertGetNameStringA(cert, CERT_NAME_RDN_TYPE, flags, nullptr, name, sizeof name);
    return name;
}

std::string SerialOf(PCCERT_CONTEXT cert) {
    const CRYPT_INTEGER_BLOB &serial = cert->pCertInfo->SerialNumber;
    std::vector<unsigned char> bigEndian(serial.pbData, serial.pbData + serial.cbData);
    return UpperHex(std::vector<unsigned char>(bigEndian.rbegin(), bigEndian.rend()));
}

std::string TimeOf(const FILETIME &time) {
    const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000ULL) - 11644473600LL;
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace korvane::cli

// A signer certificate's fields as the tool prints them.
#pragma once

#include <string>

#include "korvane.h"

namespace korvane::cli {

std::string NameOf(PCCERT_CONTEXT cert, DWORD flags);  // flags: 0 subject, CERT_NAME_ISSUER_FLAG issuer
std::string SerialOf(PCCERT_CONTEXT cert);            // big-endian hexadecimal
std::string TimeOf(const FILETIME &time);             // "YYYY-MM-DD HH:MM:SS UTC"

}  // namespace korvane::cli

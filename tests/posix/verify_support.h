// Identities of each key type made once per run, and the names of
// certificates.
#pragma once

#include <string>

#include "platform_api.h"
#include "posix/signature_fixtures.h"
#include "posix/test_identity.h"
#include "support/verify_exports.h"

namespace korvane::test {

// RSA-2048 is the signing suites' shared identity; the others are made once.
const Identity &IdentityOf(KeyType type);

// The display name of a certificate's subject.
std::string SubjectOf(PCCERT_CONTEXT cert);

}  // namespace korvane::test

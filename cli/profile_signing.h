// Signing through the signing profiles (CAdES-B, PAdES B-B) rather than the
// exports: the options they share, the signer's chain, and a file's bytes
// streamed into the signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cades_signature.h"
#include "commands.h"
#include "profile_choice.h"
#include "signer_identity.h"

namespace korvane::cli {

// The certificates that chain the signer to its issuers: from its PKCS#12
// file or token and from the --chain files, unless --no-chain. Throws a
// Failure when a --chain file cannot be read.
std::vector<profiles::Bytes> SignerChain(const SignerIdentity &identity, const ProfileChoice &choice);

// Refuses, by its type and before anything is signed, a key the exports
// cannot sign with (anything but RSA); `hint` names the path that can.
void RequireExportsKey(PCCERT_CONTEXT signer, const std::string &shownPath, const std::string &hint);

// The digest --digest names (checked by the command line).
profiles::DigestAlgorithm ChosenDigest(const ProfileChoice &choice);

// The Failure a signing profile's refusal stands for.
[[noreturn]] void FailFromProfile(const profiles::ProfileError &error, const std::string &shownPath);

// Signs the first `length` bytes of `path`, read once; a Failure says why
// not. `contentDigest`, when given, is set to their digest with the
// signature's own algorithm, taken in the same read.
profiles::Bytes SignWithProfile(const CommonOptions &common, PCCERT_CONTEXT signer,
                                const profiles::CadesOptions &options, const std::string &path,
                                std::uint64_t length, const std::string &shownPath,
                                std::vector<BYTE> *contentDigest = nullptr);

// Refuses --tsa (a usage failure) where this build asks no authority, before
// any key is used.
void RequireTimestamps(const ProfileChoice &choice);

// Room in a signature window for a signature timestamp when one is asked for.
std::size_t TimestampRoom(const ProfileChoice &choice);

// Who made a signature timestamp, and its time (seconds since 1970 UTC).
struct SignatureTimestamp {
    std::string authority;
    std::int64_t time = 0;
};

// The message with a signature timestamp over its signature value from the
// first of --tsa's authorities that answers with a good token; a Failure
// names each authority and why it failed. `stamp`, when given, is told who
// made it and when.
profiles::Bytes WithSignatureTimestamp(const profiles::Bytes &message, const ProfileChoice &choice,
                                       const std::string &shownPath, SignatureTimestamp *stamp = nullptr);

// "timestamp": who made it and when, or null without one.
void AddSignatureTimestamp(Fields &out, const std::optional<SignatureTimestamp> &stamp);

// The failure of a timestamp (`what`: "signature timestamp", "document
// timestamp") that no authority gave, with `why` (each authority's reason)
// and what to try; `unwritten` says what was not written.
Failure TimestampFailure(const std::string &subject, const char *what, const std::string &why,
                         const std::string &unwritten);

}  // namespace korvane::cli

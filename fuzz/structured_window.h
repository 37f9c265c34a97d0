// Signed files for the structure-aware targets: the first range, '<', the
// message as hexadecimal text, '0' padding, '>', the second range. The
// mutator decodes the window's hex, changes the message's DER as a tree (so
// every length stays consistent) and encodes it again; the differential
// check asks OpenSSL whether a message Korvane accepted verifies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "der_tree.h"

using X509 = struct x509_st;

namespace korvane::fuzz {

struct WindowFile {
    Bytes first;        // bytes before the '<'
    Bytes message;      // the window's hex pairs, decoded
    std::size_t padding = 0;  // characters after the hex pairs, written as '0'
    Bytes second;       // bytes after the '>'

    // Offsets of the window in the assembled file.
    std::int32_t Open() const { return static_cast<std::int32_t>(first.size()); }
    std::int32_t PastClose() const {
        return static_cast<std::int32_t>(first.size() + 2 * message.size() + padding + 2);
    }
};

// The first '<' and the first '>' after it; nothing without both.
std::optional<WindowFile> SplitWindowFile(const std::uint8_t *data, std::size_t size);
Bytes AssembleWindowFile(const WindowFile &file);

// libFuzzer's custom mutation of a window file; falls back on libFuzzer's
// own mutation of the bytes when the input has no window or no DER.
std::size_t MutateWindowFile(std::uint8_t *data, std::size_t size, std::size_t maxSize, unsigned seed);

// Whether OpenSSL's CMS_verify, without checking the certificate's chain,
// accepts the detached message over the content; `certificate`, when given,
// is offered besides the message's own certificates.
bool OpensslAccepts(const Bytes &message, const Bytes &content, std::string *why, X509 *certificate = nullptr);

// The message without its certificate set, when that set holds exactly
// `certificate`; nothing otherwise. A signing target checks the certificate
// its signatures carry this way and hands OpenSSL the certificate it parsed
// once, since parsing a certificate's key is most of the cost of a check.
std::optional<Bytes> WithoutTheCertificate(const Bytes &message, const Bytes &certificate);

// A fresh message holding only what a verdict on the first signer rests on:
// the signer's identifier, digest algorithm, signed attributes, signature
// algorithm and signature, and `certificate` as the only certificate. What
// the signature does not cover, and Korvane does not judge (other signers
// and certificates, the outer digest set, the content type field, versions,
// unsigned attributes, the form of the signer's identifier), is written in
// its standard form, so that OpenSSL judges the same claim. Nothing when the
// message has no such signer, or its key identifier names another certificate.
std::optional<Bytes> FirstSignerMessage(const Bytes &message, const Bytes &certificate);

}  // namespace korvane::fuzz

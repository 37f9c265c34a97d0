// The tool's commands. Each fills the fields of its outcome and throws a
// Failure (output.h) for whatever stops it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_range_option.h"
#include "certificate_report.h"
#include "file_pool.h"
#include "output.h"
#include "profile_choice.h"
#include "signer_identity.h"

namespace korvane::cli {

inline constexpr std::uint32_t kDefaultChunk = 64 * 1024;

struct CommonOptions {
    OutputOptions output;
    std::uint32_t chunk = kDefaultChunk;
};

void Digest(const CommonOptions &common, const std::string &file, std::optional<std::uint32_t> length,
            Fields &out);

struct SignOptions {
    std::string file;
    std::optional<std::uint32_t> length;
    IdentityChoice identity;
    std::string output;
    bool hex = false;
    bool embed = false;
    RangeChoice ranges;
    std::string profile = "cades";  // --profile: cades (CAdES-B) or pkcs7 (the exports)
    ProfileChoice profileChoice;
};
void Sign(const CommonOptions &common, const SignOptions &options, Fields &out);

struct VerifyOptions {
    RangeChoice ranges;
    bool rejectSha1 = false;  // --reject-sha1: a SHA-1 signature made after 2016 does not verify
    std::optional<std::uint32_t> prefix;
    std::string content;
    std::string signature;  // --signature: a detached signature of FILE
    std::string signatureSuffix;  // --signature-suffix: each FILE's signature is FILE + suffix
    TrustChoice trust;      // --trust FILE..., --no-trust-check
};
void Verify(const CommonOptions &common, const VerifyOptions &options, const ValidationContext &context,
            const std::string &file, Fields &out);

struct ExtractOptions {
    std::string file;
    RangeChoice ranges;
    std::string output;
    bool der = false;
};
void Extract(const CommonOptions &common, const ExtractOptions &options, Fields &out);

void Demo(const CommonOptions &common, Fields &out);

}  // namespace korvane::cli

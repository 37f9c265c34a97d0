// The tool's commands. Each returns the process's exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "byte_range_option.h"
#include "quiet_stdout.h"
#include "signer_identity.h"

namespace korvane::cli {

inline constexpr std::uint32_t kDefaultChunk = 64 * 1024;

struct CommonOptions {
    bool json = false;
    std::uint32_t chunk = kDefaultChunk;
    std::string programPath;
};

struct RangeChoice {
    std::string ranges;  // --ranges A,B,C,D
    bool byteRange = false;  // --byterange
    std::string field;       // --field: the signature field --byterange reads
};

// Exit status when ResolveRanges finds none: a usage error for --ranges text,
// a failure when the document has no signature field to read.
inline int NoRangesStatus(const RangeChoice &choice) { return choice.byteRange ? 2 : 64; }

// The ranges a command works on; null after a message on standard error.
std::optional<Ranges> ResolveRanges(const RangeChoice &choice, const std::string &file);

int RunDigest(const CommonOptions &common, const std::string &file, std::optional<std::uint32_t> length);

struct SignOptions {
    std::string file;
    std::optional<std::uint32_t> length;
    IdentityChoice identity;
    std::string output;
    bool hex = false;
    bool embed = false;
    RangeChoice ranges;
};
int RunSign(const CommonOptions &common, const SignOptions &options);

struct VerifyOptions {
    std::string file;
    RangeChoice ranges;
    std::optional<std::uint32_t> prefix;
    std::string content;
};
int RunVerify(const CommonOptions &common, const VerifyOptions &options);

int RunExtract(const CommonOptions &common, const std::string &file, const RangeChoice &ranges,
               const std::string &output, bool der);

int RunDemo(const CommonOptions &common);

}  // namespace korvane::cli

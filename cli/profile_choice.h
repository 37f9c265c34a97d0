// What a command signs with when it signs through a signing profile.
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

struct ProfileChoice {
    std::string digest = "sha256";       // --digest
    std::vector<std::string> chainFiles;  // --chain FILE, repeatable
    bool noChain = false;                 // --no-chain
    std::vector<std::string> tsaUrls;     // --tsa URL, repeatable: asked in order for a signature timestamp
    std::vector<std::string> tsaAnchors;  // --tsa-ca FILE: the authorities' roots
    long networkTimeout = 20;             // --network-timeout SECONDS
};

// How timestamp answers name the roots given with --tsa-ca.
inline constexpr const char *kTsaAnchorsNamed = "a root given with --tsa-ca";

}  // namespace korvane::cli

// What a command signs with when it signs through a signing profile.
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

struct ProfileChoice {
    std::string digest = "sha256";       // --digest
    std::vector<std::string> chainFiles;  // --chain FILE, repeatable
    bool noChain = false;                 // --no-chain
};

}  // namespace korvane::cli

// Why a timestamp or a piece of revocation data could not be had.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane::longterm {

class LongTermError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace korvane::longterm

// The few DER forms the signing profiles write themselves (the attribute
// values that the platform's message calls take already encoded), and the
// length of a signed message that padding follows.
#pragma once

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <vector>

namespace korvane::profiles::der {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kInteger = 0x02, kOctetString = 0x04, kOid = 0x06, kSequence = 0x30, kUtcTime = 0x17,
                       kGeneralizedTime = 0x18, kDirectoryName = 0xA4;

Bytes Tlv(std::uint8_t tag, const Bytes &content);
Bytes Concat(std::initializer_list<Bytes> parts);
// An INTEGER's content octets from the platform's little-endian blob.
Bytes IntegerFromLittleEndian(const std::uint8_t *bytes, std::size_t size);
// UTCTime for years 1950-2049, GeneralizedTime otherwise (seconds since 1970 UTC).
Bytes Time(std::int64_t when);

// The length of the SEQUENCE that starts `bytes` (indefinite: all of them),
// whatever follows it (a window's zeros); null when it does not start one.
std::optional<std::size_t> MessageLength(const Bytes &bytes);

}  // namespace korvane::profiles::der

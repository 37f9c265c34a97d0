// The few DER forms the signing profiles write themselves: the attribute
// values that the platform's message calls take already encoded.
#pragma once

#include <cstdint>
#include <initializer_list>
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

}  // namespace korvane::profiles::der

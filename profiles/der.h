// The few DER forms the signing profiles write themselves (the attribute
// values that the platform's message calls take already encoded), the
// reading of definite-length elements, and the length of a signed message
// that padding follows.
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

// One element of an encoding: its tag, where its header starts, where its
// content starts and ends.
struct Element {
    std::uint8_t tag = 0;
    std::size_t start = 0, content = 0, end = 0;
    std::size_t length() const { return end - content; }
};

// The element whose header is at `at`, within the first `limit` bytes; null
// for an indefinite or overlong length (more than four octets), or one past
// the limit.
std::optional<Element> ElementAt(const std::uint8_t *bytes, std::size_t at, std::size_t limit);
inline std::optional<Element> ElementAt(const Bytes &bytes, std::size_t at, std::size_t limit) {
    return ElementAt(bytes.data(), at, limit);
}
// The elements inside `outer`, in order; null when one does not parse.
std::optional<std::vector<Element>> Children(const Bytes &bytes, const Element &outer);

// The length of the SEQUENCE that starts `bytes` (indefinite: all of them),
// whatever follows it (a window's zeros); null when it does not start one.
std::optional<std::size_t> MessageLength(const Bytes &bytes);

}  // namespace korvane::profiles::der

// The DER forms the signing profiles write and read: see der.h.
#include "der.h"

#include <cstdio>
#include <string>

namespace korvane::profiles::der {

Bytes Tlv(std::uint8_t tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        std::uint8_t digits[sizeof n];
        int count = 0;
        for (std::size_t v = n; v; v >>= 8) digits[count++] = static_cast<std::uint8_t>(v & 0xFF);
        out.push_back(static_cast<std::uint8_t>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes IntegerFromLittleEndian(const std::uint8_t *bytes, std::size_t size) {
    Bytes out(bytes, bytes + size);
    for (std::size_t i = 0; i < out.size() / 2; ++i) std::swap(out[i], out[out.size() - 1 - i]);
    if (out.empty()) out.push_back(0);
    return out;
}

Bytes Time(std::int64_t when) {
    // The civil date of a day count (days since 1970-01-01), without the
    // C library's time zone state.
    std::int64_t days = when / 86400, second = when % 86400;
    if (second < 0) {
        second += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    const bool utcTime = year >= 1950 && year < 2050;
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%02d%02d%02d%02d%02dZ", utcTime ? 2 : 4, utcTime ? year % 100 : year, month,
                  day, static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    const std::string value = text;
    return Tlv(utcTime ? kUtcTime : kGeneralizedTime, Bytes(value.begin(), value.end()));
}

std::optional<Element> ElementAt(const std::uint8_t *bytes, std::size_t at, std::size_t limit) {
    if (at > limit || limit - at < 2) return std::nullopt;
    Element e{bytes[at], at, at + 2, 0};
    std::size_t length = bytes[at + 1];
    if (length & 0x80) {
        const std::size_t digits = length & 0x7F;
        if (digits == 0 || digits > 4 || digits > limit - e.content) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = (length << 8) | bytes[e.content + i];
        e.content += digits;
    }
    if (length > limit - e.content) return std::nullopt;
    e.end = e.content + length;
    return e;
}

std::optional<std::vector<Element>> Children(const Bytes &bytes, const Element &outer) {
    std::vector<Element> children;
    for (std::size_t at = outer.content; at < outer.end;) {
        const std::optional<Element> child = ElementAt(bytes, at, outer.end);
        if (!child) return std::nullopt;
        children.push_back(*child);
        at = child->end;
    }
    return children;
}

std::optional<std::size_t> MessageLength(const Bytes &bytes) {
    if (bytes.size() < 2 || bytes[0] != kSequence) return std::nullopt;
    const unsigned first = bytes[1];
    if (first < 0x80) return first + 2u <= bytes.size() ? std::optional<std::size_t>(first + 2u) : std::nullopt;
    if (first == 0x80) return bytes.size();  // indefinite: up to the end
    const std::size_t count = first & 0x7F;
    if (count > 4 || bytes.size() < 2 + count) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes[2 + i];
    const std::size_t total = 2 + count + length;
    if (length == 0 || total > bytes.size()) return std::nullopt;
    return total;
}

}  // namespace korvane::profiles::der

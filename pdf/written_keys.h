// Dictionaries that name a key twice. Readers take one or the other (the
// first, the last), so an update that writes one shows each reader something
// else: what libqpdf reads of it is no proof of what another shows.
#pragma once

#include <qpdf/InputSource.hh>

#include <cstdint>
#include <memory>
#include <string>

namespace korvane::pdf {

// Whether the object written at `offset` ("N G obj" and its value, a
// stream's dictionary included) has a dictionary that names a key twice.
bool ObjectNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset);

// The same for every object an object stream holds: `decoded` is its data,
// its objects starting at `first`.
bool ObjectStreamNamesKeyTwice(const std::string &decoded, std::int64_t first);

// The same for a cross-reference table's trailer, the table at `offset`.
bool TrailerNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset);

}  // namespace korvane::pdf

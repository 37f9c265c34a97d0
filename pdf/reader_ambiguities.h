// What an update can write that readers read differently, so that what
// libqpdf reads of it is no proof of what another reader shows: a dictionary
// that names a key twice (readers take the first or the last), an object
// stream whose header names a number twice or another number than its
// entry's (readers find an object by its place or by its number).
#pragma once

#include <qpdf/InputSource.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::pdf {

// Whether the object written at `offset` ("N G obj" and its value, a
// stream's dictionary included) has a dictionary that names a key twice.
bool ObjectNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset);

// The same, read no further than `end` (where the next object written
// starts), and whether its value reaches `end`: then a reader that reads on
// may take the bytes after it as part of it.
struct ObjectReading {
    bool keyTwice = false;
    bool unended = false;
};
ObjectReading ReadObjectWithin(const std::shared_ptr<InputSource> &source, std::int64_t offset, std::int64_t end);

// `source` as if it ended at `end`.
std::shared_ptr<InputSource> BoundedSource(std::shared_ptr<InputSource> source, std::int64_t end);

// The same for every object an object stream holds: `decoded` is its data,
// its objects starting at `first`.
bool ObjectStreamNamesKeyTwice(const std::string &decoded, std::int64_t first);

// The same for a cross-reference table's trailer, the table at `offset`.
bool TrailerNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset);

// The numbers an object stream's header names, in order (its first
// `count` pairs of number and offset, in `decoded`), as far as it reads.
std::vector<int> ObjectStreamNumbers(const std::string &decoded, std::int64_t count);

}  // namespace korvane::pdf

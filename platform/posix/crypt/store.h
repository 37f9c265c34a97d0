// Certificate stores: a list of context references. A store holds one
// reference to each certificate in it; a context taken from a store is a new
// reference of the caller's, valid after the store has been closed.
#pragma once

#include <mutex>
#include <vector>

#include "handle_records.h"
#include "korvane_platform.h"

namespace korvane::crypt {

struct StoreRecord {
    Tag tag = Tag::Store;
    std::mutex lock;
    std::vector<PCCERT_CONTEXT> certificates;  // references owned by the store
    ~StoreRecord();
};

// A new store over the given references, which it takes over; null (and the
// references freed) when out of memory.
HCERTSTORE PublishStore(std::vector<PCCERT_CONTEXT> certificates);

StoreRecord *StoreRecordOf(HCERTSTORE store);

// A system store by name; only "MY", the certificates with keys on tokens.
HCERTSTORE OpenSystemStore(const char *name);

}  // namespace korvane::crypt

// Messages: one record kind per way of opening (encode, decode), behind the
// common CryptMsgUpdate / CryptMsgGetParam / CryptMsgControl / CryptMsgClose,
// which check the handle and the seam and then hand over to the record.
#pragma once

#include <vector>

#include "handle_records.h"
#include "korvane_platform.h"

namespace korvane::crypt {

struct MessageRecord {
    Tag tag = Tag::Message;
    virtual ~MessageRecord() = default;
    virtual BOOL Update(const BYTE *data, DWORD count, BOOL final) = 0;
    virtual BOOL GetParam(DWORD type, DWORD index, void *data, DWORD *length) = 0;
    // Default: the message kind takes no controls.
    virtual BOOL Control(DWORD flags, DWORD type, const void *para);
    // The certificates the message carries, as new references the caller
    // owns (for CERT_STORE_PROV_MSG).
    virtual std::vector<PCCERT_CONTEXT> Certificates() const { return {}; }
};

// Hands a new record out as a handle, counting it; null when out of memory.
HCRYPTMSG PublishMessage(MessageRecord *record);

}  // namespace korvane::crypt

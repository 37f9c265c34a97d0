// The table of messages that other signers' tools make
// (support/make_peer_messages.sh), shared by the suites of every platform.
#pragma once

#include <string>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {

struct PeerMessage {
    const char *name;
    const char *file;    // in the folder the script filled
    bool indefinite;     // re-encoded with indefinite lengths before use
    const char *header;  // the message's first two bytes, in hex
    bool signedAttributes;
    ResultCode result;   // through every verification export
    DWORD lastError;     // after a result of 123
};

extern const PeerMessage kPeerMessages[];
extern const std::size_t kPeerMessageCount;

// The message's bytes as the table gives them; empty when its tool made none.
Bytes LoadPeerMessage(const std::string &folder, const PeerMessage &message);

// The DER re-encoded in BER: the constructed items of the outer `levels`
// levels with indefinite lengths, the items below them as they were.
Bytes WithIndefiniteLengths(const Bytes &der, int levels);

}  // namespace korvane::test

// The table of messages that other signers' tools make
// (support/make_peer_files.sh), shared by the suites of every platform.
#pragma once

#include <cstdint>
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

// How the message is fed: content in one range after the window when
// windowFirst, chunks of chunkSize, and whether a changed content byte must
// make it fail.
struct PeerCheck {
    bool windowFirst = false;
    std::int64_t chunkSize = 4096;
    bool checkChanged = true;
};
// Embeds the message in a window of a file in the folder and checks, through
// each verification export, the table's result and, on 0, the signer's
// certificate and 123 after one content byte changes.
void CheckThroughEveryExport(const TempDir &dir, const PeerMessage &message, const Bytes &content, const Bytes &blob,
                             const PeerCheck &how);

// The DER re-encoded in BER: the constructed items of the outer `levels`
// levels with indefinite lengths, the items below them as they were.
Bytes WithIndefiniteLengths(const Bytes &der, int levels);

}  // namespace korvane::test

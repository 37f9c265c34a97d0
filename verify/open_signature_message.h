// Opens a detached decoding message and feeds it the encoded signature.
#pragma once

#include "handles.h"
#include "signature_window.h"

namespace korvane {

enum class MessageOpening { Opened, NotOpened, Refused };

// The blob is released right after the one update that consumes it, or at
// once when no message can be opened. Only when Opened does `message` hold
// the decoding message, waiting for the content.
MessageOpening OpenSignatureMessage(SignatureBlob blob, MessageHandle &message);

}  // namespace korvane

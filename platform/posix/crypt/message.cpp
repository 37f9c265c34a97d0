// The message calls over their encode and decode records: see message.h.
#include "message.h"

#include <memory>

#include "seam.h"

namespace korvane::crypt {

// EncodeMessage does not override this, so a control that passes the checks in CryptMsgControl
// fails here for a message opened for encoding.
BOOL MessageRecord::Control(DWORD, DWORD, const void *) {
    SetLastError(CRYPT_E_MSG_ERROR);
    return FALSE;
}

// The open calls pass the result of MakeRecord straight in, so a failed allocation gets its error
// here. A record is counted once, and CryptMsgClose takes that count back.
HCRYPTMSG PublishMessage(MessageRecord *record) {
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    seam::Acquired(seam::Kind::Message);
    return record;
}

}  // namespace korvane::crypt

using korvane::crypt::FromHandle;
using korvane::crypt::MessageRecord;
using korvane::crypt::Tag;
namespace seam = korvane::seam;

extern "C" BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE *pbData, DWORD cbData, BOOL fFinal) {
    if (seam::Check("CryptMsgUpdate", cbData, fFinal ? 1 : 0) != seam::Outcome::Proceed) {
        SetLastError(CRYPT_E_MSG_ERROR);
        return FALSE;
    }
    auto *record = FromHandle<MessageRecord>(hCryptMsg, Tag::Message);
    // A null pointer is accepted with a zero count, so a caller can send the final flag alone, as
    // in CryptMsgUpdate(msg, nullptr, 0, TRUE).
    if (!record || (cbData && !pbData)) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return record->Update(pbData, cbData, fFinal);
}

extern "C" BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void *pvData,
                                 DWORD *pcbData) {
    if (seam::Check("CryptMsgGetParam", dwParamType, pvData ? 1 : 0) != seam::Outcome::Proceed) {
        SetLastError(CRYPT_E_MSG_ERROR);
        return FALSE;
    }
    auto *record = FromHandle<MessageRecord>(hCryptMsg, Tag::Message);
    // The length is required even for a size query with null pvData, because the records write the
    // needed size through it unchecked.
    if (!record || !pcbData) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return record->GetParam(dwParamType, dwIndex, pvData, pcbData);
}

extern "C" BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                const void *pvCtrlPara) {
    if (seam::Check("CryptMsgControl", dwCtrlType) != seam::Outcome::Proceed) {
        // A stopped control reports a bad signature, unlike the update and query calls, which
        // report a general message error.
        SetLastError(NTE_BAD_SIGNATURE);
        return FALSE;
    }
    auto *record = FromHandle<MessageRecord>(hCryptMsg, Tag::Message);
    if (!record) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    return record->Control(dwFlags, dwCtrlType, pvCtrlPara);
}

extern "C" BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
    // The outcome is ignored on purpose of the call's contract: closing goes ahead whatever the
    // seam answers.
    seam::Check("CryptMsgClose");
    if (!hCryptMsg) return TRUE;
    auto *record = FromHandle<MessageRecord>(hCryptMsg, Tag::Message);
    if (!record) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    const DWORD kept = GetLastError();  // closing leaves the caller's reason in place
    record->tag = Tag::Dead;
    std::unique_ptr<MessageRecord> owned(record);
    // Destroyed here rather than at the end of the scope, since the destructor may change the last
    // error and must run before the kept value is put back.
    owned.reset();
    seam::Released(seam::Kind::Message);
    SetLastError(kept);
    return TRUE;
}

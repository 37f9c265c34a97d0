// korvane digest: the SHA-1 digest of a file, or of its first bytes, through
// the exports (commands.h).
#include "commands.h"
#include "input_file.h"
#include "progress.h"
#include "signed_file.h"

namespace korvane::cli {

// Without a length the whole file is digested; with one, the count goes to the export as given,
// even when it is larger than the file.
void Digest(const CommonOptions &common, const std::string &file, std::optional<std::uint32_t> length,
            Fields &out) {
    out.AddName("file", file);
    const std::uint64_t size = RequireReadable(file);
    std::uint32_t count = 0;
    if (length) {
        count = *length;
    } else {
        // The count has 32 bits: without this check a 5 GiB file would be cast to 1 GiB and its
        // digest would pass for that of the whole file.
        if (size > 0xFFFFFFFFull)
            throw Failure(FailureKind::kTooLarge, file, "is 4 GiB or larger; the digest covers at most 4 GiB - 1 bytes",
                          "give --length N to digest the first N bytes");
        count = static_cast<std::uint32_t>(size);
    }
    BYTE digest[20] = {};
    DWORD digestLength = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    ResultCode rc;
    {
        // Lives in its own block so that the progress display ends before the result is reported.
        Progress progress(common.output, "digest of " + file, std::min<std::uint64_t>(count, size));
        rc = RetryWhileInUse("CalcHash_SHA1_D", file, [&] {
            return CalcHash_SHA1_D(file.c_str(), count, digest, &digestLength, common.chunk, errorText);
        });
    }
    // Added before the failure is thrown, so that the answer carries the result code either way.
    out.AddResult(rc, ResultMeaning("CalcHash_SHA1_D", rc));
    if (rc != KORVANE_OK) FailFromResult("CalcHash_SHA1_D", rc, errorText, file, FailureKind::kUnreadable);
    out.Add("sha1", UpperHex(std::vector<unsigned char>(digest, digest + digestLength)));
    // The bytes really covered: --length 100 on a 40-byte file reports 40.
    out.AddNumber("length", static_cast<long long>(std::min<std::uint64_t>(count, size)));
}

}  // namespace korvane::cli

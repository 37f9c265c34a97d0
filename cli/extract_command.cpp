// korvane extract: the signed message held in a file's window, read out
// through the exports, as text or DER (commands.h).
#include <cstdio>
#include <vector>

#include "commands.h"
#include "pdf/pdf_commands.h"
#include "input_file.h"
#include "os.h"
#include "signed_file.h"

namespace korvane::cli {

// Reads the window's hex text, decodes it, cuts it to the length of the message and hands it out
// in one of three ways: as a JSON field, as the raw result on standard output, or in a file.
void Extract(const CommonOptions &common, const ExtractOptions &options, Fields &out) {
    const std::string &file = options.file;
    out.AddName("file", file);
    // Checked before the file is touched. JSON is exempt because there the DER goes out as hex
    // digits.
    if (options.der && options.output.empty() && !common.output.json && os::IsTerminal(os::Stream::kStdout))
        throw Failure(FailureKind::kUsage, "--der", "will not write binary to a terminal",
                      "give -o FILE, or send standard output to a file or a pipe");
    const Ranges r = ResolveRanges(options.ranges, file, RequireReadable(file));
    AddByteRange(out, r);
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    DWORD length = 0;
    // The first call passes no buffer and asks for the length; the second fills a text of that
    // size. Both need the same ranges, or the length would not fit.
    ResultCode rc = GetSignedMsg(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length, nullptr,
                                 &length, errorText);
    std::string text;
    if (rc == KORVANE_OK) {
        text.assign(length, '\0');
        rc = GetSignedMsg(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length,
                          reinterpret_cast<BYTE *>(text.data()), &length, errorText);
    }
    out.AddResult(rc, ResultMeaning("GetSignedMsg", rc));
    if (rc != KORVANE_OK) {
        // An open failure of GetSignedMsg is not known to IsOpenFailure, so the file is probed
        // here: if it cannot be read, that reason is thrown instead of a missing signature.
        RequireReadable(file);
        FailFromResult("GetSignedMsg", rc, errorText, file, FailureKind::kNoSignature);
    }
    // Only a window that holds a signed message is worth copying out.
    std::optional<std::vector<unsigned char>> bytes = FromHex(text);
    // Stays null both when the text is not hex and when the decoded bytes do not start a message,
    // so one check covers the two.
    const std::optional<std::size_t> messageLength = bytes ? MessageLength(*bytes) : std::nullopt;
    if (!messageLength)
        throw Failure(FailureKind::kNoSignature, file,
                      text.find_first_not_of('0') == std::string::npos
                          ? "the window holds only zeros: the file is not signed yet"
                          : "the window's text is not a signed message",
                      PdfAvailable() ? "check the ranges with --byterange or --ranges A,B,C,D"
                                     : "check the ranges given with --ranges A,B,C,D");
    // Drops what follows the message in the window: with 4096 digits, 2048 bytes, and a message of
    // 1500, the last 548 go.
    bytes->resize(*messageLength);
    std::string data = options.der ? std::string(bytes->begin(), bytes->end()) : UpperHex(*bytes);
    out.AddNumber("signature_bytes", static_cast<long long>(*messageLength));
    if (options.output.empty()) {
        if (common.output.json) {
            // The value is hex under either key; the key alone tells which form was asked for.
            out.Add(options.der ? "der_hex" : "text", UpperHex(*bytes));
            return;
        }
        // The signature itself is the result: nothing else on standard output.
        std::fwrite(data.data(), 1, data.size(), ResultStream());
        if (!options.der) std::fputc('\n', ResultStream());
        // Clears the byte range and result added above, which would otherwise be reported along
        // with the signature.
        out = Fields();
        return;
    }
    // Must come before the write, which would replace the signed file with its own signature.
    if (os::SameFile(file, options.output))
        throw Failure(FailureKind::kUsage, options.output, "it is the signed file, which would be lost",
                      "name another output file with -o");
    try {
        // The newline ends the hex text; DER gets none, since an added byte would no longer belong
        // to the message.
        os::WriteFileAtomically(options.output, options.der ? data : data + "\n");
    } catch (const std::runtime_error &e) {
        throw Failure(FailureKind::kNotWritable, options.output, e.what(), "choose another place with -o FILE");
    }
    out.Add("output", options.output);
    out.Add("format", options.der ? "der" : "hex");
}

}  // namespace korvane::cli

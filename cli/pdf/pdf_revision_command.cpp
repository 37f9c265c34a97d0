// korvane pdf revision: the document as one of its revisions left it, or as
// one of its signatures signed it, so that what was signed can be opened
// beside what is shown now.
#include <algorithm>
#include <optional>
#include <utility>

#include "commands.h"
#include "os.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"
#include "signed_output.h"

namespace korvane::cli {
namespace {

// Gives one form, such as "signature 2 (Approval)", to the failure texts and to the "shows" line.
// The number is the one a user can give to --signed-by, so callers pass the index plus one.
std::string SignatureName(std::size_t number, const pdf::SignatureField &field) {
    std::string name = "signature ";
    name += std::to_string(number);
    name += " (";
    name += field.name;
    name += ")";
    return name;
}

// The signed field that `wanted` names: its number among the signatures, as
// pdf verify counts them, or its field's name.
std::size_t SignatureNamed(const std::vector<pdf::SignatureField> &fields, const std::string &wanted,
                           const std::string &input) {
    // Text made only of digits is taken as a number and never compared with field names. An empty
    // text would count as digits too, but PdfRevision calls this only when signedBy is not empty.
    const bool number = std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Comparing as text avoids parsing: "2" matches index 1, while "02", "0" or a number too long
    // for any integer match nothing and end in the failure below.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (number ? wanted == std::to_string(i + 1) : wanted == fields[i].name) return i;
    // Kept apart from the failure at the end, whose hint would otherwise list no signatures at
    // all.
    if (fields.empty())
        throw Failure(FailureKind::kNoSignature, input, "has no signed signature field",
                      "give the revision's number in place of --signed-by");
    // Builds the choices for the hint, for example "1 (Author), 2 (Approval)".
    std::string list;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(i + 1);
        list += " (";
        list += fields[i].name;
        list += ")";
    }
    throw Failure(FailureKind::kNoSignature, input, "has no signature \"" + wanted + "\"",
                  "its signatures are " + list + "; give --signed-by with a number or a field name");
}

}  // namespace

// Works in two stages: the first finds the byte where the wanted version ends, the second copies
// the input up to that byte and checks the copy. The result's fields are added only after both
// have succeeded; input and output are named before, by RequireInputAndOutput.
void PdfRevision(const CommonOptions &, const PdfRevisionOptions &options, Fields &out) {
    const bool bySignature = !options.signedBy.empty();
    // The two sides are equal when both ways are given or neither is. No --signed-by with revision
    // 0 gives false == false, and --signed-by 1 with revision 2 gives true == true; both are
    // refused.
    if (bySignature == (options.revision != 0))
        throw Failure(FailureKind::kUsage, "pdf revision", "names no revision",
                      "give the revision's number N (pdf verify says which one each signature covers), or "
                      "--signed-by K for the bytes signature K signed");
    const std::uint64_t size = RequireInputAndOutput(options.input, options.output, out);
    std::size_t revision = options.revision, revisions = 0;
    std::int64_t end = 0;
    std::string shows;
    std::optional<std::pair<std::size_t, std::string>> signature;  // with --signed-by: its number and field
    // The document is open only within this block; what the writing needs from it is copied to the
    // variables above. A PdfError here concerns the input, one in the next block the output.
    try {
        pdf::Document document(options.input);
        revisions = document.revisions().size();
        if (bySignature) {
            std::vector<pdf::SignatureField> fields = document.SignatureFields();
            // Must come before the lookup: a signature's number is its place in what remains. With
            // fields unsigned, A, B, asking for 1 finds A at index 0.
            std::erase_if(fields, [](const pdf::SignatureField &f) { return !f.isSigned || f.copy; });
            const std::size_t k = SignatureNamed(fields, options.signedBy, options.input);
            const pdf::SignatureField &field = fields[k];
            // Revision 0 marks a signature whose signed bytes stop where no revision ends, so
            // cutting there would leave no document to open.
            if (field.revision == 0)
                throw Failure(FailureKind::kRanges, options.input,
                              SignatureName(k + 1, field) + " signs bytes that end at byte " +
                                  std::to_string(field.byteRange.SignedEnd()) + ", where no revision ends",
                              "what it signed is no document of its own; korvane pdf verify " + options.input +
                                  " says what it covers");
            // Also the count of revisions that the copy must have when it is read back.
            revision = field.revision;
            end = field.byteRange.SignedEnd();
            shows = "the document as " + SignatureName(k + 1, field) + " signed it";
            signature = {k + 1, field.name};
        } else {
            // Zero was refused at the start, so after this check the revision lies from 1 to the
            // count and the index below stays in range.
            if (revision > revisions)
                throw Failure(FailureKind::kRanges, options.input,
                              "has " + std::to_string(revisions) + (revisions == 1 ? " revision" : " revisions") +
                                  ", not " + std::to_string(revision),
                              "give N from 1 to " + std::to_string(revisions));
            // Revisions are numbered from 1 and stored from 0: revision 2 is element 1, and its
            // end is the number of bytes to keep.
            end = document.revisions()[revision - 1].end;
            shows = "the document as revision " + std::to_string(revision) + " of " + std::to_string(revisions) +
                    " left it";
        }
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kUnreadable, options.input, e, options.output + " was not written");
    }
    try {
        // Empty until WriteHead reports a file name, and declared outside the call so that it
        // lives until the copy is finished.
        std::optional<os::RemovedOnInterrupt> interrupted;
        pdf::WriteHead(
            options.input, options.output, end, [&interrupted](const std::string &name) { interrupted.emplace(name); },
            [&](const std::string &path) {
                // Read back: the written file is that revision, whole, and opens.
                std::size_t held = 0;
                // A read-back error is turned into a Failure here; left as a PdfError, it would
                // reach the outer handler and be reported as an output that cannot be written.
                try {
                    held = pdf::Document(path).revisions().size();
                } catch (const pdf::PdfError &e) {
                    throw Failure(FailureKind::kInternal, options.output,
                                  std::string("read back, it does not open: ") + e.what(),
                                  "nothing was written; this is a fault of korvane");
                }
                // Keeping the bytes up to the end of revision N must leave N revisions: a file of
                // three cut after the second reads back as two.
                if (held != revision)
                    throw Failure(FailureKind::kInternal, options.output,
                                  "read back, it has " + std::to_string(held) + " revisions, not " +
                                      std::to_string(revision),
                                  "nothing was written; the input may have changed meanwhile");
            });
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kNotWritable, options.output, e,
                         "nothing was written; choose another place with -o");
    }
    // Both keys are present either way, null when the revision was chosen by number.
    if (signature) out.AddNumber("signature", static_cast<long long>(signature->first)).Add("field", signature->second);
    else out.AddNull("signature", "none asked for").AddNull("field", "none asked for");
    out.Add("shows", shows);
    out.AddNumber("revision", static_cast<long long>(revision));
    out.AddNumber("revisions", static_cast<long long>(revisions));
    out.AddNumber("bytes", end);
    // Measured against the input's size at the start: 5000 bytes cut at 3200 leave out 1800. The
    // cast keeps the subtraction signed.
    out.AddNumber("bytes_left_out", static_cast<long long>(size) - end);
}

}  // namespace korvane::cli

// korvane demo: a sample file signed and verified in a private folder with
// the test identity, through the same commands a user runs (commands.h).
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "os.h"

namespace korvane::cli {
namespace {

// Two digits encode one byte, so the window has room for a signature of up to 2048 bytes.
constexpr std::size_t kWindowDigits = 4096;

// A file in the folder, named with the system's own separator.
std::string InFolder(const std::string &folder, const char *name) {
    return (std::filesystem::path(folder) / name).string();
}

struct Sample {
    std::string path;
    Ranges ranges;
};

Sample MakeSample(const std::string &folder) {
    const std::string head = "Korvane demo document.\nThis first range is signed.\n";
    const std::string tail = "\nThis second range is signed as well.\n";
    Sample sample{InFolder(folder, "sample.txt"), {}};
    std::ofstream out(sample.path, std::ios::binary);
    out << head << '<' << std::string(kWindowDigits, '0') << '>' << tail;
    out.close();
    if (!out) throw Failure(FailureKind::kNotWritable, sample.path, "cannot be written");
    sample.ranges.range1Start = 0;
    sample.ranges.range1Length = static_cast<std::int32_t>(head.size());
    sample.ranges.range2Start = static_cast<std::int32_t>(head.size() + kWindowDigits + 2);
    sample.ranges.range2Length = static_cast<std::int32_t>(tail.size());
    return sample;
}

// The test identity's certificate, written into the folder so that the
// verification trusts it explicitly, as --trust FILE would; empty when there
// is no test identity (signing then says why).
std::string WriteTestIdentityCertificate(const std::string &folder) {
    IdentityChoice choice;
    choice.testIdentity = true;
    std::optional<SignerIdentity> identity;
    try {
        identity.emplace(SignerIdentity::Load(choice));
    } catch (const Failure &) {
        return {};
    }
    const std::string path = InFolder(folder, "test-identity.cer");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(identity->cert()->pbCertEncoded),
              static_cast<std::streamsize>(identity->cert()->cbCertEncoded));
    out.close();
    if (!out) throw Failure(FailureKind::kNotWritable, path, "cannot be written");
    return path;
}

// Whether the platform verifies the two ranges as the export feeds them, in
// several updates: Wine's detached decoding takes the content in one update
// only, and the export gives 9 there for the demo's ranges (verify then
// checks them from memory).
bool TwoRangesVerifyInPlace(const Sample &sample) {
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    PCCERT_CONTEXT signer = nullptr;
    const Ranges &r = sample.ranges;
    const ResultCode rc = VerifySignMessage_ALL(sample.path.c_str(), r.range1Start, r.range1Length, r.range2Start,
                                                r.range2Length, 4096, &signer, errorText);
    if (signer) CertFreeCertificateContext(signer);
    return rc != KORVANE_VERIFY_FIRST_REMAINDER_FAILED;
}

void ChangeByte(const std::string &path, std::streamoff offset) {
    // Opening for both reading and writing keeps the existing content, where output alone would
    // empty the file. One byte is replaced in place, so the length and the ranges stay as they
    // were.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file.put('X');
}

// One step: what it does, what the command answered, whether that is what
// the demo expects.
template <class Step>
Fields RunDemoStep(int number, const std::string &what, ExitStatus expected, Step step, bool *allAsExpected) {
    Outcome outcome;
    // A failing command is an ordinary result here: its failure is read from the outcome below, so
    // step 3 can expect one.
    RunStep(outcome, step);
    Fields fields;
    fields.AddNumber("step", number);
    fields.Add("what", what);
    Fields &answer = fields.AddObject("answer", true);  // text: its keys indented under the step
    answer = outcome.fields;
    if (outcome.failure) fields.Add("message", outcome.failure->message());
    const bool asExpected = outcome.status() == expected;
    fields.AddBool("as_expected", asExpected);
    *allAsExpected = *allAsExpected && asExpected;
    return fields;
}

}  // namespace

void Demo(const CommonOptions &common, Fields &out) {
    const os::PrivateFolder folder;  // removed on every way out
    const Sample sample = MakeSample(folder.path());
    out.Add("sample", sample.path);
    AddByteRange(out, sample.ranges);
    out.AddNumber("window_digits", static_cast<long long>(kWindowDigits));

    CommonOptions quiet = common;
    quiet.output.quiet = true;
    SignOptions sign;
    sign.file = sample.path;
    sign.embed = true;
    sign.identity.testIdentity = true;
    sign.ranges.ranges = RangeText(sample.ranges);
    VerifyOptions verify;
    verify.ranges.ranges = RangeText(sample.ranges);
    const std::string trusted = WriteTestIdentityCertificate(folder.path());
    if (!trusted.empty()) {
        verify.trust.files.push_back(trusted);
        out.Add("trusted_certificate", trusted);
    }

    const ValidationContext context = ValidationContextFor(verify.trust);
    bool asExpected = true;
    std::vector<Fields> steps;
    steps.push_back(RunDemoStep(
        1, "sign both ranges with the test identity (not for production use) and embed the signature",
        ExitStatus::kOk, [&](Fields &f) { Sign(quiet, sign, f); }, &asExpected));
    if (asExpected && !TwoRangesVerifyInPlace(sample))
        Note(common.output, "this platform verifies detached content given in one update only (as Wine does): "
                            "steps 2 and 3 verify both ranges from memory");
    steps.push_back(RunDemoStep(
        2, "verify the signed file, trusting the test identity's certificate explicitly (--trust)", ExitStatus::kOk, [&](Fields &f) { Verify(quiet, verify, context, sample.path, f); },
        &asExpected));
    ChangeByte(sample.path, 10);
    steps.push_back(RunDemoStep(
        3, "change byte 10 of the first range and verify again: it must not verify", ExitStatus::kNotVerified,
        [&](Fields &f) { Verify(quiet, verify, context, sample.path, f); }, &asExpected));
    out.AddList("steps", std::move(steps));
    if (!asExpected)
        throw Failure(FailureKind::kInternal, "demo", "the results were not the expected ones",
                      "see the steps above; the sample folder has been removed");
    out.Add("demo", "done: the signature verified, and no longer verified once the file changed");
}

}  // namespace korvane::cli

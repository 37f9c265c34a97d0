// One answer for a file a command cannot use, whichever command it is, and
// the failure an export's result code stands for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "korvane.h"
#include "output.h"

namespace korvane::cli {

// The file's size; throws the Failure that says why it cannot be read
// (missing, in use by another program, not a regular file, no permission).
// A file another program holds is tried again over about a second first.
// `label` names the file in the failure (default: its path).
std::uint64_t RequireReadable(const std::string &path, const std::string &label = {});

// Calls `call` (an export that opens `path`, giving its result) again while
// it cannot open a file that another program holds, over about a second;
// the last result.
ResultCode RetryWhileInUse(const char *exportName, const std::string &path, const std::function<ResultCode()> &call);

// Throws the Failure for an export's non-zero result: a failed open is
// explained as RequireReadable does, 404 carries the platform's text, 123 is
// "does not verify", any other step gets `kind` and its meaning. `label`
// names the file in the failure (default: its path).
[[noreturn]] void FailFromResult(const char *exportName, ResultCode rc, const char *errorText,
                                 const std::string &path, FailureKind kind, const std::string &hint = {},
                                 const std::string &label = {});

// Whether the file's first kilobyte holds a PDF header ("%PDF-"); false
// when it cannot be read.
bool LooksLikePdf(const std::string &path);

// Whether the result code of the export means that it could not open the file.
bool IsOpenFailure(const char *exportName, ResultCode rc);

}  // namespace korvane::cli

// The built libkorvane.so exports exactly the names in exports/Korvane.def,
// and a host can load it and call them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "korvane.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// Compares the symbols of the built libraries with the definition file and calls one export the
// way a host would. DynamicSymbols runs nm on a library and returns the defined names, which are
// held against this set for the main library and against a list of name prefixes for the platform
// one. The ordinals are checked separately, against a fixed alphabetical list, and the last test
// goes through dlopen and dlsym.
std::set<std::string> DefinitionFileNames() {
    std::set<std::string> names;
    for (const DefinedExport &e : DefinitionFileExports()) names.insert(e.name);
    return names;
}

std::set<std::string> DynamicSymbols(const std::string &library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE *pipe = popen(command.c_str(), "r");
    // If nm cannot be started the set is empty, and the comparison with the definition list then
    // fails.
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            // nm may add a symbol version after an '@' or '@@'; cutting at the first '@' leaves
            // the bare name.
            if (auto at = name.find('@'); at != std::string::npos) name.resize(at);
            names.insert(name);
        }
    }
    pclose(pipe);
    return names;
}

TEST(Exports, SharedLibraryExportsExactlyTheDefinitionList) {
    std::set<std::string> exported = DynamicSymbols(KORVANE_SHARED_LIBRARY);
    exported.erase("KORVANE_1");  // the version node
    std::set<std::string> expected = DefinitionFileNames();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(exported, expected);
}

TEST(Exports, EachOrdinalIsTheNamesPlaceInTheAlphabeticalListOfSeven) {
    const std::vector<std::string> all = {"CalcHash_SHA1_D",       "GetSignedMsg",
                                          "SignMessage_SHA1_ALL",  "SignMessage_SHA1_D",
                                          "VerifySignMessage_ALL", "VerifySignMessage_D",
                                          "VerifySignMessage_Hash"};
    const std::vector<DefinedExport> entries = DefinitionFileExports();
    ASSERT_FALSE(entries.empty());
    for (const DefinedExport &entry : entries) {
        auto place = std::find(all.begin(), all.end(), entry.name);
        ASSERT_NE(place, all.end()) << entry.name;
        // Places count from 1: VerifySignMessage_ALL is at index 4 and must have ordinal 5. The
        // place comes from the full list, so a name absent from the definition file does not shift
        // the others.
        EXPECT_EQ(entry.ordinal, place - all.begin() + 1) << entry.name;
    }
}

TEST(Exports, PlatformLibraryExportsOnlyPlatformCalls) {
    for (const std::string &name : DynamicSymbols(KORVANE_PLATFORM_LIBRARY)) {
        if (name == "KORVANE_PLATFORM_1") continue;
        bool platformName = name.rfind("Crypt", 0) == 0 || name.rfind("Cert", 0) == 0 ||
                            name.rfind("PFX", 0) == 0 || name == "GetLastError" ||
                            name == "SetLastError" || name == "OutputDebugStringA";
        EXPECT_TRUE(platformName) << name;
    }
}

TEST(Exports, HostLoadsTheLibraryAndCallsAnExport) {
    // RTLD_NOW binds the functions the library needs at load time, so one that cannot be resolved
    // fails here and not in the later call.
    void *library = dlopen(KORVANE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using CalcHash = ResultCode (*)(const char *, DWORD, BYTE *, DWORD *, DWORD, char *);
    auto calcHash = reinterpret_cast<CalcHash>(dlsym(library, "CalcHash_SHA1_D"));
    ASSERT_NE(calcHash, nullptr);
    TempDir dir;
    std::string file = dir.Write("abc", std::string("abc"));
    BYTE digest[20];
    DWORD length = 0;
    testing::internal::CaptureStdout();
    // With a chunk of 2 the three bytes take two steps, 2 and then 1. The call itself must set
    // length, which starts at 0, to 20 for the 40 hex digits below to match.
    EXPECT_EQ(calcHash(file.c_str(), 3, digest, &length, 2, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Hex(digest, length), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    dlclose(library);
}

}  // namespace
}  // namespace korvane::test

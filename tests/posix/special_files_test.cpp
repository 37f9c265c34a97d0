// Paths that are not regular files: a FIFO without a writer, a character
// device. Every export refuses them as a failed open, at once, instead of
// waiting for a writer or reading for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// One export with its arguments bound. `failedOpen` is the code that this export gives for a file
// it cannot open, which differs between them: 3, 4, 1 or the platform exception code.
struct ExportCall {
    const char *name;
    ResultCode failedOpen;
    std::function<ResultCode(const std::string &path, PCCERT_CONTEXT cert, char *errorText)> call;
};

// Apart from the path, the arguments are meant to get each export as far as opening the file:
// chunk sizes are not 0 and the length cells are real, since the signing exports refuse either
// fault with 404 before they look at the path.
const ExportCall kExports[] = {
    {"CalcHash_SHA1_D", 3,
     [](const std::string &p, PCCERT_CONTEXT, char *e) {
         BYTE digest[20];
         DWORD length = 0;
         return CalcHash_SHA1_D(p.c_str(), 100, digest, &length, 512, e);
     }},
    {"SignMessage_SHA1_ALL", 4,
     [](const std::string &p, PCCERT_CONTEXT c, char *) {
         DWORD length = 0;
         return SignMessage_SHA1_ALL(p.c_str(), c, nullptr, &length, 512, "");
     }},
    {"SignMessage_SHA1_D", 4,
     [](const std::string &p, PCCERT_CONTEXT c, char *e) {
         DWORD length = 0;
         return SignMessage_SHA1_D(p.c_str(), 100, c, nullptr, &length, 512, e);
     }},
    {"VerifySignMessage_ALL", 1,
     [](const std::string &p, PCCERT_CONTEXT, char *e) {
         return VerifySignMessage_ALL(p.c_str(), 0, 10, 100, 10, 512, nullptr, e);
     }},
    {"VerifySignMessage_D", 1,
     [](const std::string &p, PCCERT_CONTEXT, char *e) {
         return VerifySignMessage_D(p.c_str(), 10, 0, 10, 100, 10, 512, nullptr, e);
     }},
    {"VerifySignMessage_Hash", 1,
     [](const std::string &p, PCCERT_CONTEXT, char *e) {
         const BYTE content[1] = {0};
         return VerifySignMessage_Hash(content, 1, p.c_str(), 0, 10, 100, 10, nullptr, e);
     }},
    {"GetSignedMsg", KORVANE_PLATFORM_EXCEPTION,
     [](const std::string &p, PCCERT_CONTEXT, char *e) {
         // This export reports the failed open as a platform exception, so it is the one row for
         // which the test expects an error text.
         DWORD length = 0;
         return GetSignedMsg(p.c_str(), 0, 10, 100, 10, nullptr, &length, e);
     }},
};

class SpecialFileTest : public SeamTest {
protected:
    TempDir dir_;
};

// The export's result, or -1 when it has not returned within five seconds;
// a writer then opens the FIFO, so that the stuck call can end.
ResultCode CallWithin5s(const ExportCall &e, const std::string &path, PCCERT_CONTEXT cert, char *errorText,
                        bool fifo) {
    // The call runs on its own thread, so that a blocked open shows up as a failed expectation
    // instead of hanging the run. The lambda refers to this function's parameters, which is sound
    // only because both ways out wait for the call to end.
    auto done = std::async(std::launch::async, [&] { return e.call(path, cert, errorText); });
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return done.get();
    if (fifo) {
        // Opening the write end releases a reader stuck in open(), and closing it at once gives
        // that reader end of file. O_NONBLOCK makes this open fail when no reader is waiting, so
        // the helper cannot get stuck itself.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    // Needed before returning: the call still uses `errorText` and the other references. For a
    // device there is no writer to help, so this waits until the call ends by itself.
    done.wait();
    return -1;
}

TEST_F(SpecialFileTest, FifoAndCharacterDeviceAreRefusedAsFailedOpensWithoutWaiting) {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ImportedSigner signer;
    // /dev/zero complements the FIFO: it opens at once but never reaches an end, so an export that
    // accepted it would read on instead of waiting in open().
    for (const std::string &path : {fifo, std::string("/dev/zero")}) {
        for (const ExportCall &e : kExports) {
            SCOPED_TRACE(std::string(e.name) + " on " + path);
            char errorText[KORVANE_ERROR_TEXT_SIZE] = "untouched";
            EXPECT_EQ(CallWithin5s(e, path, signer.cert(), errorText, path == fifo), e.failedOpen);
            // Where a text is expected it must name the reason; for the other exports the buffer
            // must still hold the marker, so the code is their only report.
            if (e.failedOpen == KORVANE_PLATFORM_EXCEPTION)
                EXPECT_NE(std::string(errorText).find("not a regular file"), std::string::npos) << errorText;
            else
                EXPECT_STREQ(errorText, "untouched");
        }
    }
}

TEST_F(SpecialFileTest, OpenSaysWhyAndRegularFilesStillReadInBlockingMode) {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CFile file;
    // Starts with the cause `none`, so the `badPath` found below must have been set by Open.
    CFileException error(CFileException::none, 0, "");
    EXPECT_FALSE(file.Open(fifo.c_str(), CFile::modeRead, &error));
    // Read straight after the failed open, before another platform call can replace the last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
    EXPECT_EQ(error.m_cause, CFileException::badPath);

    const std::string regular = dir_.Write("ten", PatternBytes(10));
    // The same object is opened again, so the refused open must have left it usable. Reading all
    // ten bytes in one call shows that regular files are not affected by how special files are
    // kept from blocking.
    ASSERT_TRUE(file.Open(regular.c_str(), CFile::modeRead));
    Bytes got(10);
    EXPECT_EQ(file.Read(got.data(), 10), 10u);
    EXPECT_EQ(got, PatternBytes(10));
}

}  // namespace
}  // namespace korvane::test

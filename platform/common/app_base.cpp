// The application framework's base classes: see app_base.h.
#include "app_base.h"

#include <atomic>

namespace {
// Set by CWinApp's constructor and cleared by its destructor, so AfxGetApp gives null outside the
// object's lifetime.
std::atomic<CWinApp *> g_app{nullptr};
std::atomic<BOOL> g_started{FALSE};
}  // namespace

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) { g_app.store(this); }

CWinApp::~CWinApp() {
    g_started.store(FALSE);
    g_app.store(nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }

CWinApp *AfxGetApp() { return g_app.load(); }
BOOL AfxLibraryStarted() { return g_started.load(); }

BOOL AfxLibraryStartup() {
    CWinApp *app = g_app.load();
    // With no application object constructed, InitInstance is not called and the start-up gives
    // FALSE.
    g_started.store(app ? app->InitInstance() : FALSE);
    return g_started.load();
}

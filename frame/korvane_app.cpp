// The library's application object, which lives as long as the library is
// loaded.
#include "platform_api.h"

class CKorvaneApp : public CWinApp {
public:
    CKorvaneApp() : CWinApp(nullptr) {}
    BOOL InitInstance() override {
        CWinApp::InitInstance();
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CKorvaneApp, CWinApp)
END_MESSAGE_MAP()

static CKorvaneApp theApp KORVANE_APP_OBJECT;

// The application framework's base classes, as much of them as a library
// needs: one application object per library, constructed at load, whose
// InitInstance runs once the library's static objects exist.
#pragma once

#include "korvane_platform.h"

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {};

class CWinThread : public CCmdTarget {};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;
    virtual BOOL InitInstance();
    LPCSTR m_pszAppName;
};

// The library's one application object, or null before it exists.
CWinApp *AfxGetApp();
// TRUE once the start-up has called InitInstance and it returned TRUE.
BOOL AfxLibraryStarted();

// Message maps: the library declares an empty one, so the base class's applies.
#define DECLARE_MESSAGE_MAP()
#define BEGIN_MESSAGE_MAP(theClass, baseClass)
#define END_MESSAGE_MAP()

// Orders the application object's construction before the start-up, which
// runs as the library's last static initialisation.
#define KORVANE_APP_OBJECT __attribute__((init_priority(1000)))

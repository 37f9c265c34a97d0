// The application framework's base classes, as much of them as a library
// needs: one application object per library, constructed with the library's
// static objects, whose InitInstance runs once at the library's start-up.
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
// The start-up, which each platform runs once the static objects exist:
// the application object's InitInstance; FALSE would fail the load.
BOOL AfxLibraryStartup();

// Message maps: the library declares an empty one, so the base class's applies.
#define DECLARE_MESSAGE_MAP()
#define BEGIN_MESSAGE_MAP(theClass, baseClass)
#define END_MESSAGE_MAP()

// The platform's exception classes and their texts: see exceptions.h.
#include "exceptions.h"

#include <cstring>

CException::CException(const char *text) {
    std::strncpy(text_, text ? text : "", sizeof text_ - 1);
    // strncpy writes no NUL when the text fills its 1023 characters, so the last byte is set here.
    text_[sizeof text_ - 1] = '\0';
}

BOOL CException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT *pnHelpContext) const {
    if (pnHelpContext) *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0) return FALSE;
    std::size_t n = std::strlen(text_);
    // With nMaxError 5, a 10-character text is cut to 4 and its NUL.
    if (n > nMaxError - 1) n = nMaxError - 1;
    std::memcpy(lpszError, text_, n);
    lpszError[n] = '\0';
    return n > 0 ? TRUE : FALSE;
}

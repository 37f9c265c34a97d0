/*
 * Turns whatever exception is being handled into a PdfError whose sentence starts with `path`;
 * std::bad_alloc passes through unchanged.
 */
#include "pdf_error.h"

#include <qpdf/QPDFExc.hh>

#include <new>

namespace korvane::pdf {

void RethrowAsPdfError(const std::string &path) {
    try {
        throw;
    } catch (const PdfError &e) {
        const std::string what = e.what();
        // rfind from position 0 tests only the start, so rethrowing twice does not name the path
        // twice.
        throw PdfError(what.rfind(path, 0) == 0 ? what : path + ": " + what, e.kind(), e.setting());
    } catch (const QPDFExc &e) {
        const std::string what = e.what();
        throw PdfError(what.rfind(path, 0) == 0 ? what : path + ": " + what);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        throw PdfError(path + ": the file is damaged: " + e.what());
    }
}

}  // namespace korvane::pdf

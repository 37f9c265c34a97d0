/*
 * Builds the text that is appended to a PDF to add a signature, with a gap where the signature
 * goes. PrepareSignature chooses or makes the field and changes the qpdf document in memory, while
 * UpdateObjects gathers the body text of each object to be written. LayOut then joins those
 * bodies, notes their offsets, fills in the byte range and cuts the text at the gap into head and
 * tail. A change in memory reaches the output only if its object is Put after the change. New
 * object numbers come from one counter, `next`, which must have its final value when LayOut runs.
 */
#include "signature_update.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "file_range_source.h"
#include "incremental_update.h"
#include "page_tree.h"

namespace korvane::pdf {
namespace {

// Ten digits for each number: room for any offset below 10 GB.
constexpr std::size_t kByteRangeWidth = sizeof("0 0000000000 0000000000 0000000000") - 1;

std::string NextFreeName(const std::vector<SignatureField> &fields) {
    std::set<std::string> taken;
    for (const SignatureField &field : fields) taken.insert(field.name);
    // Takes the lowest free number, signed fields included: with Signature1 and Signature3 present
    // the result is Signature2.
    for (int n = 1;; ++n) {
        std::string name = "Signature" + std::to_string(n);
        if (!taken.count(name)) return name;
    }
}

// The field to sign: a pending one named by the request, or the only pending
// one when none is named; nothing when a new one is to be added.
const SignatureField *ChooseField(const std::vector<SignatureField> &fields, const std::string &wanted) {
    if (!wanted.empty()) {
        for (const SignatureField &field : fields) {
            if (field.name != wanted) continue;
            if (field.isSigned)
                throw PdfError("the field \"" + wanted + "\" is already signed", PdfError::Kind::kRefused,
                               PdfError::Setting::kField);
            // Points into the caller's vector, so it is valid only as long as that vector lives
            // and is not changed.
            return &field;
        }
        // An unknown name is no error: PrepareSignature then adds a new field under that name.
        return nullptr;
    }
    const SignatureField *pending = nullptr;
    int count = 0;
    for (const SignatureField &field : fields)
        if (!field.isSigned) {
            pending = &field;
            ++count;
        }
    // With two or more pending fields the choice would be arbitrary, so a new field is added
    // instead.
    return count == 1 ? pending : nullptr;
}

QPDFObjectHandle SignatureDictionary(const SignatureRequest &request) {
    // /ByteRange and /Contents are left out here because LayOut must know their exact places in
    // the text and adds them itself.
    QPDFObjectHandle sig = QPDFObjectHandle::newDictionary();
    sig.replaceKey("/Type", QPDFObjectHandle::newName(request.type));
    sig.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
    sig.replaceKey("/SubFilter", QPDFObjectHandle::newName(request.subFilter));
    if (!request.signingTime.empty()) sig.replaceKey("/M", QPDFObjectHandle::newString(request.signingTime));
    const std::pair<const char *, const std::string *> texts[] = {{"/Reason", &request.reason},
                                                                  {"/Location", &request.location},
                                                                  {"/ContactInfo", &request.contactInfo},
                                                                  {"/Name", &request.signerName}};
    // Empty texts leave their key out altogether instead of writing an empty string.
    for (const auto &[key, text] : texts)
        if (!text->empty()) sig.replaceKey(key, QPDFObjectHandle::newUnicodeString(*text));
    return sig;
}

QPDFObjectHandle NewWidgetField(QPDF &qpdf, const std::string &name, QPDFObjGen page, QPDFObjGen sig,
                                const std::optional<VisibleBox> &box) {
    // Field and widget annotation are merged in one dictionary, so the same object goes into both
    // the form's /Fields and the page's /Annots.
    QPDFObjectHandle field = QPDFObjectHandle::newDictionary();
    field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
    field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    // Without a box the rectangle has no area: the signature is there but shows nothing, and
    // AddAppearance skips it.
    field.replaceKey("/Rect", QPDFObjectHandle::newArray(box ? QPDFObjectHandle::Rectangle(box->x1, box->y1, box->x2, box->y2)
                                                             : QPDFObjectHandle::Rectangle(0, 0, 0, 0)));
    field.replaceKey("/F", QPDFObjectHandle::newInteger(132));  // print, locked
    field.replaceKey("/P", Reference(qpdf, page));
    field.replaceKey("/V", Reference(qpdf, sig));
    return field;
}

// The widget of a field that is its own widget or has one widget kid; null
// for none.
QPDFObjectHandle WidgetOf(QPDFObjectHandle field) {
    if (field.getKey("/Rect").isArray()) return field;
    QPDFObjectHandle kids = field.getKey("/Kids");
    // Only the first kid is looked at; a field with more widgets gets its appearance on that one
    // alone.
    if (kids.isArray() && kids.getArrayNItems() > 0 && kids.getArrayItem(0).isDictionary() &&
        kids.getArrayItem(0).getKey("/Rect").isArray())
        return kids.getArrayItem(0);
    return QPDFObjectHandle::newNull();
}

// The page (1-based) whose /Annots lists the widget; 0 when none does.
std::size_t PageListing(std::vector<QPDFObjectHandle> &pages, QPDFObjectHandle widget) {
    // Direct objects all have the number 0, so a direct widget would match the first direct
    // annotation on any page.
    if (!widget.isIndirect()) return 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle annots = pages[i].getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int k = 0; k < annots.getArrayNItems(); ++k)
            if (annots.getArrayItem(k).getObjGen() == widget.getObjGen()) return i + 1;
    }
    return 0;
}

// A /Rect's width and height, when it has four numbers.
std::optional<std::pair<double, double>> BoxSize(QPDFObjectHandle rect) {
    if (!rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        if (!rect.getArrayItem(i).isNumber()) return std::nullopt;
        n[i] = rect.getArrayItem(i).getNumericValue();
    }
    // The corners may come in any order, so [210 80 10 20] still gives 200 by 60.
    return std::pair{std::abs(n[2] - n[0]), std::abs(n[3] - n[1])};
}

// The objects the update writes, by number, as their body text.
class UpdateObjects {
public:
    // A second Put for the same object replaces the first, so the last one decides what is
    // written.
    void Put(QPDFObjGen og, std::string body) { bodies_[og] = std::move(body); }
    // The text is taken at once: a change made to the object after this call needs another Put.
    void Put(QPDFObjectHandle indirect) { Put(indirect.getObjGen(), indirect.unparseResolved()); }
    const std::map<QPDFObjGen, std::string> &bodies() const { return bodies_; }

private:
    std::map<QPDFObjGen, std::string> bodies_;
};

// Adds `item` to the array under `key` of `holder`, writing whichever object
// holds the array: the array itself when it is indirect, else the holder (or,
// when the holder is direct, what the caller writes for it).
void AppendToArray(QPDFObjectHandle holder, const char *key, QPDFObjectHandle item, UpdateObjects &objects) {
    QPDFObjectHandle array = holder.getKey(key);
    if (array.isArray() && array.isIndirect()) {
        // The handle shares the document's array, so the holder's reference stays right and only
        // the array is written again.
        array.appendItem(item);
        objects.Put(array);
        return;
    }
    QPDFObjectHandle copy = array.isArray() ? array.shallowCopy() : QPDFObjectHandle::newArray();
    copy.appendItem(item);
    holder.replaceKey(key, copy);
    // A direct holder has no number to be written under; ExtendForm covers this case by writing
    // the catalog that contains it.
    if (holder.isIndirect()) objects.Put(holder);
}

// A document without a form gets one as an object of its own, numbered `formOg`.
void ExtendForm(QPDF &qpdf, QPDFObjectHandle field, bool newField, QPDFObjGen formOg, UpdateObjects &objects) {
    QPDFObjectHandle root = qpdf.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        // The object must exist before the catalog refers to it, and is fetched again so that the
        // handle is an indirect one.
        qpdf.replaceObject(formOg, QPDFObjectHandle::newDictionary());
        form = qpdf.getObject(formOg);
        root.replaceKey("/AcroForm", form);
        objects.Put(root);
    }
    // 1 for signatures being present plus 2 for append-only, which asks other programs to save by
    // incremental update.
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    // A field that was already there is not appended, as that would list it twice.
    if (newField) AppendToArray(form, "/Fields", field, objects);
    // Comes after the changes above because Put takes the text at once. A direct form is part of
    // the catalog's text, so the catalog is written in its place.
    if (form.isIndirect()) objects.Put(form);
    else objects.Put(root);
}

// A certification that permits no change at all forbids another signature too.
void RefuseCertifiedWithoutChanges(const std::vector<SignatureField> &fields, const std::string &path) {
    for (const SignatureField &field : fields)
        if (field.isSigned && field.docMdp == 1)
            throw PdfError(path + " is certified by \"" + field.name +
                               "\" with DocMDP /P 1, which permits no change, not even another signature",
                           PdfError::Kind::kRefused);
}

// A widget with a box gets an appearance: the signer, the time and the texts
// given, in Helvetica. Whether it got one.
bool AddAppearance(QPDF &qpdf, QPDFObjectHandle field, const SignatureRequest &request, int &next,
                   UpdateObjects &objects) {
    QPDFObjectHandle widget = WidgetOf(field);
    const std::optional<std::pair<double, double>> size =
        widget.isDictionary() ? BoxSize(widget.getKey("/Rect")) : std::nullopt;
    // A box under one point either way, as an invisible signature has, or a request without lines
    // gets no appearance and uses up no object numbers.
    if (size && size->first >= 1 && size->second >= 1 && !request.appearanceLines.empty()) {
        const QPDFObjGen fontOg(next++, 0), streamOg(next++, 0);
        // Without an image the number is 0 and `next` stays as it is; AppearanceStream then does
        // not use the number.
        const QPDFObjGen imageOg(request.image ? next++ : 0, 0);
        qpdf.replaceObject(fontOg, QPDFObjectHandle::newDictionary());
        qpdf.replaceObject(streamOg, QPDFObjectHandle::newDictionary());
        objects.Put(fontOg, AppearanceFont());
        if (request.image) {
            qpdf.replaceObject(imageOg, QPDFObjectHandle::newDictionary());
            objects.Put(imageOg, ImageObject(*request.image));
        }
        objects.Put(streamOg, AppearanceStream(size->first, size->second, request.appearanceLines, fontOg.getObj(),
                                               request.image ? &*request.image : nullptr, imageOg.getObj()));
        QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
        appearance.replaceKey("/N", Reference(qpdf, streamOg));
        widget.replaceKey("/AP", appearance);
        // When the widget is the field itself, PrepareSignature writes it after this call; a
        // separate kid has to be written here.
        if (widget.isIndirect() && widget.getObjGen() != field.getObjGen()) objects.Put(widget);
        return true;
    }
    return false;
}

// The update's text: the objects in number order with the signature
// dictionary's own keys, then the byte range and the window, written at fixed
// widths so that filling them moves nothing; then the cross-reference
// section. Sets the update's byte range, head and tail.
void LayOut(Document &document, const SignatureRequest &request, QPDFObjGen sigOg, int next, UpdateObjects &objects,
            PreparedUpdate &update) {
    QPDF &qpdf = document.qpdf();
    std::string sigText = SignatureDictionary(request).unparse();
    // Cutting the end off leaves the dictionary open, so that the two keys with known places can
    // follow.
    sigText.resize(sigText.size() - 2);  // the closing ">>"
    sigText += "/ByteRange [" + std::string(kByteRangeWidth, ' ') + "] /Contents <";
    const std::size_t byteRangeInSig = sigText.find("/ByteRange [") + sizeof("/ByteRange [") - 1;
    // The empty body only reserves the dictionary's place in number order; the loop below writes
    // sigText there instead.
    objects.Put(sigOg, "");

    const std::int64_t base = document.size();
    std::string text = LineEndAfter(document);
    std::map<QPDFObjGen, long long> offsets;
    std::size_t windowStart = 0, windowEnd = 0, byteRangeAt = 0;
    // Two hex digits for each byte.
    update.windowDigits = request.windowBytes * 2;
    // Offsets in the file's sections count from its header.
    const std::int64_t header = document.headerOffset();
    for (const auto &[og, body] : objects.bodies()) {
        // With 1000 bytes in the file, a header at 10 and 1 byte of text so far, the offset is
        // 991.
        offsets[og] = base - header + static_cast<long long>(text.size());
        text += og.unparse(' ') + " obj\n";
        if (og == sigOg) {
            byteRangeAt = text.size() + byteRangeInSig;
            text += sigText;
            // sigText ends in '<', so stepping back one puts the bracket inside the window. The
            // closing '>' is inside too: 3000 bytes make 6000 digits and a window of 6002
            // characters.
            windowStart = text.size() - 1;
            text += std::string(update.windowDigits, '0') + ">";
            windowEnd = text.size();
            text += " >>";
        } else {
            text += body;
        }
        text += "\nendobj\n";
    }
    const long long xrefOffset = base - header + static_cast<long long>(text.size());
    text += CrossReferenceSection(document, qpdf, offsets, next, xrefOffset);

    ByteRange &r = update.byteRange;
    // Byte ranges count from the start of the file, not from its header, so nothing is subtracted
    // here. With 1000 bytes in the file, a window from 200 to 222 and 500 bytes of text, the
    // numbers are 0 1200 1222 278.
    r.range1Length = base + static_cast<std::int64_t>(windowStart);
    r.range2Start = base + static_cast<std::int64_t>(windowEnd);
    r.range2Length = base + static_cast<std::int64_t>(text.size()) - r.range2Start;
    const std::string numbers = "0 " + std::to_string(r.range1Length) + " " + std::to_string(r.range2Start) +
                                " " + std::to_string(r.range2Length);
    // Longer numbers would overwrite the bracket and the /Contents key that follow the blanks.
    if (numbers.size() > kByteRangeWidth) throw PdfError(document.path() + " is too large to sign", PdfError::Kind::kRefused);
    // Replaces as many characters as it puts in, so no offset moves; columns not needed stay
    // blank.
    text.replace(byteRangeAt, numbers.size(), numbers);
    // Neither part holds the window, so its brackets and digits are missing from both.
    update.head = text.substr(0, windowStart);
    update.tail = text.substr(windowEnd);
}

}  // namespace

std::string PdfDate(std::int64_t when) {
    const auto seconds = static_cast<std::time_t>(when);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &local);
    // Seconds east of UTC become minutes: 19800 gives 330, written as +05'30'.
    const long offset = local.tm_gmtoff / 60;
    if (offset == 0) return std::string(text) + "Z";
    char zone[40];
    // The sign is written once and both parts are taken from the absolute value: -210 minutes
    // gives -03'30', not a second minus before the 30.
    std::snprintf(zone, sizeof zone, "%c%02ld'%02ld'", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return text + std::string(zone);
}

std::size_t SignatureRoom(std::size_t certificateBytes, std::size_t issuerBytes, std::size_t serialBytes,
                          std::size_t publicKeyBytes) {
    constexpr std::size_t kFixedFieldsAndMargin = 1024;
    // The sum is in bytes, as LayOut does the doubling for hex: sizes of 1500, 120, 16 and 294
    // give 2954.
    return certificateBytes + issuerBytes + serialBytes + publicKeyBytes + kFixedFieldsAndMargin;
}

PreparedUpdate PrepareSignature(Document &document, const SignatureRequest &request) {
    try {
        QPDF &qpdf = document.qpdf();
        const std::vector<SignatureField> fields = document.SignatureFields();
        const SignatureField *target = ChooseField(fields, request.field);
        PreparedUpdate update;
        update.newField = target == nullptr;
        update.fieldName = target ? target->name : request.field.empty() ? NextFreeName(fields) : request.field;

        // Comes before the first change, so a refusal here leaves the document in memory as it
        // was.
        RefuseCertifiedWithoutChanges(fields, document.path());
        std::vector<QPDFObjectHandle> pages = document.Pages();
        if (pages.empty()) throw PdfError(document.path() + " has no pages to put a signature field on", PdfError::Kind::kRefused);
        int next = FirstNewObjectNumber(qpdf, document.path());
        const QPDFObjGen sigOg(next++, 0);
        // New objects exist in the document too, so that references to them
        // resolve (a reference to a missing object reads as null).
        qpdf.replaceObject(sigOg, QPDFObjectHandle::newDictionary());

        UpdateObjects objects;
        QPDFObjectHandle field;
        // Matters for a new field only: an existing one keeps its own /Rect and page, and the
        // requested box is not used.
        if (!target && request.visible && request.visible->page > pages.size())
            throw PdfError(document.path() + " has " + std::to_string(pages.size()) + " pages; there is no page " +
                               std::to_string(request.visible->page) + " for the signature",
                           PdfError::Kind::kRefused);
        // An invisible new field goes on the first page.
        QPDFObjectHandle page = pages[!target && request.visible ? request.visible->page - 1 : 0];
        if (target) {
            field = qpdf.getObject(target->field);
            // Changes the document's own object through the handle; the Put further down brings it
            // into the update.
            field.replaceKey("/V", Reference(qpdf, sigOg));
        } else {
            const QPDFObjGen fieldOg(next++, 0);
            qpdf.replaceObject(fieldOg,
                               NewWidgetField(qpdf, update.fieldName, page.getObjGen(), sigOg, request.visible));
            field = qpdf.getObject(fieldOg);
            AppendToArray(page, "/Annots", field, objects);
        }
        // Has to run before the field is put, since it may add /AP to it.
        update.visible = AddAppearance(qpdf, field, request, next, objects);
        if (update.visible) {
            QPDFObjectHandle widget = WidgetOf(field);
            // For an existing field the page has to be searched for, and is 0 when no page lists
            // its widget.
            update.page = target ? PageListing(pages, widget) : (request.visible ? request.visible->page : 1);
            const QPDFObjectHandle::Rectangle rect = widget.getKey("/Rect").getArrayAsRectangle();
            update.box[0] = rect.llx, update.box[1] = rect.lly, update.box[2] = rect.urx, update.box[3] = rect.ury;
        }
        objects.Put(field);
        // A number is taken only when a form has to be made; otherwise ExtendForm gets 0 and does
        // not use it.
        const bool formMissing = !qpdf.getRoot().getKey("/AcroForm").isDictionary();
        ExtendForm(qpdf, field, update.newField, QPDFObjGen(formMissing ? next++ : 0, 0), objects);

        // By now `next` is one past the last number given out, which is what the cross-reference
        // section is passed.
        LayOut(document, request, sigOg, next, objects, update);
        return update;
    } catch (...) {
        RethrowAsPdfError(document.path());
    }
}

}  // namespace korvane::pdf

/*
 * Walks the form fields depth first with an explicit stack, giving each its full name and type.
 * For each item, `enter` chooses the dictionary, `key` reads /T and /FT, and `visit` returns the
 * kids to go on with. The walk itself doesn't detect repeated items; `enter` does that by
 * returning null.
 */
#include "field_tree.h"

#include <cstddef>
#include <utility>

#include "page_tree.h"
#include "pdf_error.h"

namespace korvane::pdf {

void WalkFieldTree(const std::vector<QPDFObjectHandle> &roots, const FieldTreeSteps &steps) {
    struct Pending {
        QPDFObjectHandle node;
        std::string parentName, inheritedType;
        std::size_t depth;
    };
    auto key = [&steps](QPDFObjectHandle field, const char *name) {
        return steps.key ? steps.key(field, name) : field.getKey(name);
    };
    // Items are pushed in reverse so that they come out in order.
    std::vector<Pending> stack;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.push_back({*root, "", "", 1});
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        FieldVisit visit{steps.enter(next.node), std::move(next.parentName), ""};
        if (!visit.field.isDictionary()) continue;
        // Tested after `enter`, so an item passed by doesn't count as too deep. Roots are at depth
        // 1.
        if (next.depth > kMaxTreeDepth)
            throw PdfError("the field tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels",
                           PdfError::Kind::kRefused);
        QPDFObjectHandle title = key(visit.field, "/T");
        // A kid without /T keeps its parent's name: "a" with kid "b" gives "a.b", and an untitled
        // kid of that stays "a.b".
        if (title.isString()) {
            if (!visit.name.empty()) visit.name += ".";
            visit.name += title.getUTF8Value();
        }
        QPDFObjectHandle type = key(visit.field, "/FT");
        visit.type = type.isName() ? type.getName() : std::move(next.inheritedType);
        const std::vector<QPDFObjectHandle> kids = steps.visit(visit);
        for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
            stack.push_back({*kid, visit.name, visit.type, next.depth + 1});
    }
}

}  // namespace korvane::pdf

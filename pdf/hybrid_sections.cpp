#include "hybrid_sections.h"

#include <qpdf/Buffer.hh>

#include <map>
#include <optional>

#include "file_range_source.h"
#include "pdf_tokens.h"

namespace korvane::pdf {
namespace {

// A cross-reference stream larger than this is not compared (no real one
// comes near it); libqpdf reads it on its own terms.
constexpr std::int64_t kLargestStream = 64 << 20;

struct TableEntry {
    std::int64_t offset;
    int generation;
};

// The in-use entries of the table at `offset`, and the offset /XRefStm
// gives; null when it is not a table.
std::optional<std::pair<std::map<int, TableEntry>, std::int64_t>> ReadTable(TokenReader &reader, std::int64_t offset) {
    reader.Seek(offset);
    if (!TokenReader::IsWord(reader.Next(), "xref")) return std::nullopt;
    std::map<int, TableEntry> entries;
    const bool read = ReadTableEntries(reader, [&entries](int number, std::int64_t at, int generation, bool inUse) {
        if (inUse) entries[number] = {at, generation};
        return true;
    });
    if (!read) return std::nullopt;
    QPDFObjectHandle trailer = reader.Object();
    const std::optional<std::int64_t> stream =
        trailer.isDictionary() ? BoundedInteger(trailer.getKey("/XRefStm"), std::int64_t{1} << 40) : std::nullopt;
    if (!stream) return std::nullopt;
    return std::make_pair(std::move(entries), *stream);
}

// The trailer of the table at `offset`, reached by stepping over each
// subsection's entries, 20 bytes each as written; null when the steps do not
// land on a subsection or the trailer, and the entries must be read.
std::optional<QPDFObjectHandle> SkimTrailer(TokenReader &reader, std::int64_t offset) try {
    constexpr std::int64_t kEntryBytes = 20;
    reader.Seek(offset);
    if (!TokenReader::IsWord(reader.Next(), "xref")) return std::nullopt;
    for (;;) {
        const TokenReader::Token token = reader.Next();
        if (TokenReader::IsWord(token, "trailer")) return reader.Object();
        if (token.getType() != QPDFTokenizer::tt_integer) return std::nullopt;
        const std::int64_t count = reader.Integer("a subsection's count");
        if (count > 0x7FFFFFFF) return std::nullopt;
        char c = 0;
        while (reader.source().read(&c, 1) == 1 && (c == ' ' || c == '\r' || c == '\n')) {
        }
        if (c < '0' || c > '9') return std::nullopt;
        reader.Seek(reader.Tell() - 1 + count * kEntryBytes);
    }
} catch (const std::exception &) {
    return std::nullopt;
}

// The decoded entries of the cross-reference stream at `offset`: for each
// number its type and two fields.
struct StreamEntry {
    int type;
    std::int64_t first, second;
};

std::optional<std::map<int, StreamEntry>> ReadStream(TokenReader &reader, std::int64_t offset, std::int64_t end) {
    reader.Seek(offset);
    reader.ObjectHeader();
    QPDFObjectHandle dictionary = reader.Object();
    if (!dictionary.isDictionary() || !TokenReader::IsWord(reader.Next(), "stream")) return std::nullopt;
    reader.SkipEndOfLine();
    const std::int64_t data = reader.Tell();
    const std::optional<std::int64_t> length = BoundedInteger(dictionary.getKey("/Length"), kLargestStream);
    if (!length || data + *length > end) return std::nullopt;
    std::string raw(static_cast<std::size_t>(*length), '\0');
    if (reader.source().read(raw.data(), raw.size()) != raw.size()) return std::nullopt;
    // Decoded in a document of its own, with its filters as written.
    QPDF scratch;
    scratch.emptyPDF();
    scratch.setSuppressWarnings(true);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch, raw);
    QPDFObjectHandle keys = QPDFObjectHandle::parse(&scratch, dictionary.unparse());
    keys.removeKey("/Length");
    stream.replaceDict(keys);
    std::shared_ptr<Buffer> decoded;
    try {
        decoded = stream.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const std::optional<std::array<int, 3>> widths = CrossReferenceWidths(keys);
    if (!widths) return std::nullopt;
    const std::array<int, 3> &w = *widths;
    const std::optional<std::int64_t> size = BoundedInteger(keys.getKey("/Size"), 0x7FFFFFFF);
    if (!size) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> index;
    QPDFObjectHandle given = keys.getKey("/Index");
    if (given.isArray()) {
        for (int i = 0; i + 1 < given.getArrayNItems(); i += 2) {
            const auto first = BoundedInteger(given.getArrayItem(i), 0x7FFFFFFF);
            const auto count = BoundedInteger(given.getArrayItem(i + 1), 0x7FFFFFFF);
            if (!first || !count) return std::nullopt;
            index.emplace_back(*first, *count);
        }
    } else {
        index.emplace_back(0, *size);
    }
    const unsigned char *bytes = decoded->getBuffer();
    const std::size_t total = decoded->getSize(), row = static_cast<std::size_t>(w[0] + w[1] + w[2]);
    if (row == 0) return std::nullopt;
    auto field = [&](std::size_t at, int width) {
        std::int64_t value = 0;
        for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
        return value;
    };
    std::map<int, StreamEntry> entries;
    std::size_t at = 0;
    for (const auto &[first, count] : index)
        for (std::int64_t i = 0; i < count && at + row <= total; ++i, at += row) {
            const int type = w[0] == 0 ? 1 : static_cast<int>(field(at, w[0]));
            entries[static_cast<int>(first + i)] = {type, field(at + static_cast<std::size_t>(w[0]), w[1]),
                                                   field(at + static_cast<std::size_t>(w[0] + w[1]), w[2])};
        }
    return entries;
}

}  // namespace

std::vector<std::string> HybridDisagreements(const std::string &path, std::int64_t headerOffset,
                                             const std::vector<Revision> &revisions) {
    std::vector<std::string> found;
    for (std::size_t n = 0; n < revisions.size(); ++n) {
        const Revision &revision = revisions[n];
        if (revision.xrefStream) continue;
        try {
            auto source = std::make_shared<FileRangeSource>(path, revision.end);
            // References in the trailer and the stream's keys are kept as written.
            QPDF context;
            context.emptyPDF();
            context.setSuppressWarnings(true);
            TokenReader reader(source, &context, path + ": a cross-reference section", revision.end);
            // Most tables have no /XRefStm: their entries need not be read.
            std::optional<QPDFObjectHandle> trailer = SkimTrailer(reader, revision.xrefOffset);
            if (trailer && trailer->isDictionary() && !trailer->hasKey("/XRefStm")) continue;
            const auto table = ReadTable(reader, revision.xrefOffset);
            if (!table) continue;
            const auto stream = ReadStream(reader, headerOffset + table->second, revision.end);
            if (!stream) continue;
            for (const auto &[number, entry] : table->first) {
                const auto other = stream->find(number);
                if (other == stream->end()) continue;
                const StreamEntry &s = other->second;
                if (s.type == 1 && s.first == entry.offset && s.second == entry.generation) continue;
                found.push_back("object " + std::to_string(number) + " in revision " + std::to_string(n + 1));
            }
        } catch (const std::exception &) {
            continue;  // what cannot be read here, libqpdf reads or refuses
        }
    }
    return found;
}

}  // namespace korvane::pdf

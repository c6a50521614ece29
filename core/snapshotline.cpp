#include "core/snapshotline.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Thrown where the direct reader is not sure of what the old way would make of the bytes; the
// line is then read the old way.
struct Unsure
{};

[[noreturn]] void unsure()
{
    throw Unsure{};
}

// Deeper values are left to the old way, which has its own limit.
constexpr int deepest = 64;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    unsure();
}

char16_t hex4(const char *s)
{
    return char16_t(hexDigit(s[0]) << 12 | hexDigit(s[1]) << 8 | hexDigit(s[2]) << 4 |
                    hexDigit(s[3]));
}

// Noncharacters are valid text, but left to the old way rather than relying on both readers
// keeping them alike.
bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The length of the UTF-8 sequence at s, strictly valid (no overlong forms, no surrogates, at
// most U+10FFFF).
int utf8Length(const unsigned char *s, const unsigned char *end)
{
    const unsigned c = s[0];
    const auto continuation = [&](int i, unsigned low, unsigned high) {
        if (s + i >= end || s[i] < low || s[i] > high)
            unsure();
        return char32_t(s[i] & 0x3F);
    };
    if (c >= 0xC2 && c <= 0xDF) {
        continuation(1, 0x80, 0xBF);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const char32_t b1 = continuation(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF);
        const char32_t b2 = continuation(2, 0x80, 0xBF);
        if (isNoncharacter((char32_t(c & 0x0F) << 12) | b1 << 6 | b2))
            unsure();
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const char32_t b1 = continuation(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF);
        const char32_t b2 = continuation(2, 0x80, 0xBF);
        const char32_t b3 = continuation(3, 0x80, 0xBF);
        if (isNoncharacter((char32_t(c & 0x07) << 18) | b1 << 12 | b2 << 6 | b3))
            unsure();
        return 4;
    }
    unsure();
}

// Text with escapes, already checked by Reader::stringBytes.
QString unescaped(QByteArrayView raw)
{
    QString out;
    out.reserve(raw.size());
    const char *q = raw.data();
    const char *end = q + raw.size();
    while (q < end) {
        const char *run = q;
        while (q < end && *q != '\\')
            ++q;
        if (q > run)
            out += QString::fromUtf8(run, q - run);
        if (q == end)
            break;
        ++q;
        switch (*q++) {
        case '"': out += u'"'; break;
        case '\\': out += u'\\'; break;
        case '/': out += u'/'; break;
        case 'b': out += u'\b'; break;
        case 'f': out += u'\f'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u': {
            const char16_t unit = hex4(q);
            q += 4;
            if (unit == 0 || QChar::isLowSurrogate(unit))
                unsure();
            if (QChar::isHighSurrogate(unit)) {
                if (end - q < 6 || q[0] != '\\' || q[1] != 'u')
                    unsure();
                const char16_t low = hex4(q + 2);
                if (!QChar::isLowSurrogate(low) ||
                    isNoncharacter(QChar::surrogateToUcs4(unit, low)))
                    unsure();
                q += 6;
                out += QChar(unit);
                out += QChar(low);
            } else {
                if (isNoncharacter(unit))
                    unsure();
                out += QChar(unit);
            }
            break;
        }
        default: unsure();
        }
    }
    return out;
}

// Strict JSON (RFC 8259) over a span of bytes.
class Reader
{
public:
    Reader(const char *begin, const char *end) : p(begin), e(end) {}

    const char *p;
    const char *e;

    void space()
    {
        while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    // The next character after white space, not taken.
    char next()
    {
        space();
        if (p >= e)
            unsure();
        return *p;
    }
    void expect(char c)
    {
        if (next() != c)
            unsure();
        ++p;
    }
    bool take(char c)
    {
        if (next() != c)
            return false;
        ++p;
        return true;
    }
    void literal(const char *word, qsizetype length)
    {
        space();
        if (e - p < length || std::memcmp(p, word, size_t(length)) != 0)
            unsure();
        p += length;
    }
    bool takeNull()
    {
        if (next() != 'n')
            return false;
        literal("null", 4);
        return true;
    }

    // The bytes between a string's quotes, checked: escapes, control characters, UTF-8.
    QByteArrayView stringBytes(bool &escaped, bool &ascii)
    {
        if (next() != '"')
            unsure();
        const char *start = ++p;
        escaped = false;
        ascii = true;
        for (;;) {
            if (p >= e)
                unsure();
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (++p >= e)
                    unsure();
                switch (*p) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': ++p; break;
                case 'u':
                    if (e - p < 5)
                        unsure();
                    hex4(p + 1);
                    p += 5;
                    break;
                default: unsure();
                }
            } else if (c < 0x20) {
                unsure();
            } else if (c < 0x80) {
                ++p;
            } else {
                ascii = false;
                p += utf8Length(reinterpret_cast<const unsigned char *>(p),
                                reinterpret_cast<const unsigned char *>(e));
            }
        }
        const QByteArrayView out(start, p - start);
        ++p;
        return out;
    }
    QString string()
    {
        bool escaped = false;
        bool ascii = false;
        const QByteArrayView raw = stringBytes(escaped, ascii);
        if (escaped)
            return unescaped(raw);
        return ascii ? QString::fromLatin1(raw) : QString::fromUtf8(raw);
    }
    // A key in plain text; one with escapes is left to the old way.
    QByteArrayView key()
    {
        bool escaped = false;
        bool ascii = false;
        const QByteArrayView raw = stringBytes(escaped, ascii);
        if (escaped)
            unsure();
        return raw;
    }

    // A number's bytes. plain: an integer without fraction or exponent.
    QByteArrayView number(bool &plain)
    {
        space();
        const char *start = p;
        if (p < e && *p == '-')
            ++p;
        if (p >= e)
            unsure();
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p < e && isDigit(*p))
                ++p;
        } else {
            unsure();
        }
        plain = true;
        if (p < e && *p == '.') {
            plain = false;
            const char *digits = ++p;
            while (p < e && isDigit(*p))
                ++p;
            if (p == digits)
                unsure();
        }
        if (p < e && (*p == 'e' || *p == 'E')) {
            plain = false;
            ++p;
            if (p < e && (*p == '+' || *p == '-'))
                ++p;
            const char *digits = p;
            while (p < e && isDigit(*p))
                ++p;
            if (p == digits)
                unsure();
        }
        const QByteArrayView out(start, p - start);
        // A number a double can't hold (or that underflows) is the old way's to judge.
        if (!plain || out.size() > 18) {
            double d = 0;
            const auto [end, error] = std::from_chars(out.data(), out.data() + out.size(), d);
            if (error != std::errc() || end != out.data() + out.size() || !std::isfinite(d))
                unsure();
        }
        return out;
    }
    // An integer written plainly, within 18 digits; anything else ("7.0", "1e3") is left to the
    // old way, which reads what is whole.
    qint64 integer()
    {
        bool plain = false;
        const QByteArrayView n = number(plain);
        if (!plain || n.size() > 18)
            unsure();
        qint64 value = 0;
        std::from_chars(n.data(), n.data() + n.size(), value);
        return value;
    }
    double real()
    {
        bool plain = false;
        const QByteArrayView n = number(plain);
        if (plain && n.size() <= 18) {
            // As the old way reads it: a whole number kept as an integer, then widened.
            qint64 value = 0;
            std::from_chars(n.data(), n.data() + n.size(), value);
            return double(value);
        }
        double value = 0;
        std::from_chars(n.data(), n.data() + n.size(), value);
        // The old way keeps a whole number as an integer, so "-0.0" reads as 0.
        return value == 0 ? 0.0 : value;
    }

    void skip(int depth)
    {
        if (depth > deepest)
            unsure();
        bool a = false;
        bool b = false;
        switch (next()) {
        case '"': stringBytes(a, b); return;
        case '{':
            ++p;
            if (take('}'))
                return;
            do {
                stringBytes(a, b);
                expect(':');
                skip(depth + 1);
            } while (take(','));
            expect('}');
            return;
        case '[':
            ++p;
            if (take(']'))
                return;
            do {
                skip(depth + 1);
            } while (take(','));
            expect(']');
            return;
        case 't': literal("true", 4); return;
        case 'f': literal("false", 5); return;
        case 'n': literal("null", 4); return;
        default: number(a); return;
        }
    }

    // Calls member(key, start) for each member of an object, at its value; start is where the
    // member's key begins. The callback reads or skips the value.
    template <class F>
    void members(F member)
    {
        expect('{');
        if (take('}'))
            return;
        do {
            space();
            const char *start = p;
            const QByteArrayView k = key();
            expect(':');
            member(k, start);
        } while (take(','));
        expect('}');
    }
    template <class F>
    void elements(F element)
    {
        expect('[');
        if (take(']'))
            return;
        do {
            element();
        } while (take(','));
        expect(']');
    }
};

// The closing quote of a string whose text starts at from: the first quote after an even run of
// backslashes; none when the bytes end first.
const char *closingQuote(const char *from, const char *e)
{
    for (;;) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(e - from)));
        if (!quote)
            return nullptr;
        const char *b = quote;
        while (b > from && b[-1] == '\\')
            --b;
        if ((quote - b) % 2 == 0)
            return quote;
        from = quote + 1;
    }
}

// The elements of the array at p, counted by its brackets and quotes alone: an estimate for
// reserving, checked by nothing, as the reading after it checks every byte; far cheaper than
// skipping them strictly.
qsizetype roughElementCount(const char *p, const char *e)
{
    if (p >= e || *p != '[')
        return 0;
    const char *const start = p;
    int depth = 0;
    qsizetype commas = 0;
    bool any = false;
    for (; p < e; ++p) {
        switch (*p) {
        case '"':
            p = closingQuote(p + 1, e);
            if (!p)
                return 0;
            any = true;
            break;
        case '[':
        case '{':
            if (++depth > 1)
                any = true;
            break;
        case ']':
        case '}':
            if (--depth == 0) {
                // No node takes fewer bytes than its required members' names: bytes that are
                // not nodes reserve no more than that.
                return any ? std::min<qsizetype>(commas + 1, (p - start) / 64 + 1) : 0;
            }
            break;
        case ',':
            commas += depth == 1;
            break;
        case ' ':
        case '\n':
        case '\r':
        case '\t': break;
        default: any = true;
        }
    }
    return 0;
}

// The array at p, its elements found by their brackets and quotes alone: the place of each
// comma between two of them, and its closing bracket (none when the bytes end first). As
// roughElementCount, it checks nothing: each range it marks is then read strictly up to the very
// comma or bracket found here, so a wrong mark fails the reading.
const char *topLevelCommas(const char *p, const char *e, std::vector<const char *> &commas)
{
    if (p >= e || *p != '[')
        return nullptr;
    int depth = 0;
    for (; p < e; ++p) {
        switch (*p) {
        case '"':
            p = closingQuote(p + 1, e);
            if (!p)
                return nullptr;
            break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (--depth == 0)
                return p;
            break;
        case ',':
            if (depth == 1)
                commas.push_back(p);
            break;
        default: break;
        }
    }
    return nullptr;
}

// Asks for large pages under a large block about to be filled: tens of megabytes of records
// touched page by page take a fault per 4 KB, which in a virtual machine costs more than the
// reading itself. The block is filled whole, so large pages hold no more memory than small ones.
void fillsWholeSoon(const void *block, qsizetype bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr quintptr large = 2 * 1024 * 1024;
    const auto begin = (quintptr(block) + large - 1) & ~(large - 1);
    const auto end = (quintptr(block) + quintptr(bytes)) & ~(large - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(block);
    Q_UNUSED(bytes);
#endif
}

// Records whose few fields are not worth a reader of their own are read the old way from their
// own bytes; a failure there is left to the old way over the whole line, which names its place.
template <class T>
T decodedTheOldWay(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        unsure();
    try {
        return T::decode(document.object());
    } catch (const HolletError &) {
        unsure();
    }
}

class SnapshotReader
{
public:
    // Reads from begin the one value of a snapshot, which may be followed by more bytes.
    SnapshotReader(const char *begin, const char *end) : r(begin, end) {}

    // Where the reading stopped: after the snapshot's closing brace.
    const char *end() const { return r.p; }

    Snapshot snapshot()
    {
        QByteArray rest("{");
        QList<HolletInfo> hollets;
        bool seen = false;
        r.members([&](QByteArrayView key, const char *start) {
            if (key == "hollets") {
                if (seen)
                    unsure();
                seen = true;
                if (r.next() != '[')
                    unsure();
                r.elements([&] { hollets.append(hollet()); });
            } else {
                r.skip(1);
                rest.append(start, r.p - start).append(',');
            }
        });
        if (!seen)
            unsure();
        Snapshot out = decodedTheOldWay<Snapshot>(rest + "\"hollets\":[]}");
        out.hollets = std::move(hollets);
        return out;
    }

private:
    // Values skipped inside the snapshot are counted from its top, as Reader::skip counts them
    // over the whole reply: the same nesting is too deep either way.
    static constexpr int holletMemberDepth = 3; // snapshot → hollets → a workspace → its value
    static constexpr int nodeMemberDepth = 5;   // … → nodes → a node → its value
    static constexpr int propertyDepth = 6;     // … → properties → its value

    HolletInfo hollet()
    {
        if (r.next() != '{')
            unsure();
        QByteArray rest("{");
        QList<HolletNode> nodes;
        bool seen = false;
        r.members([&](QByteArrayView key, const char *start) {
            if (key == "nodes") {
                if (seen)
                    unsure();
                seen = true;
                if (r.next() != '[')
                    unsure();
                if (r.e - r.p >= rangesFromBytes && readNodesInRanges(nodes))
                    return;
                // Counted first, so that each node is read in its place in a list of the
                // exact size: growing the list would move every node several times.
                const qsizetype count = roughElementCount(r.p, r.e);
                nodes.reserve(count);
                fillsWholeSoon(nodes.constData(), nodes.capacity() * qsizetype(sizeof(HolletNode)));
                // Each node's id is kept once, for the nodes it is the parent of.
                m_texts.reserve(m_texts.size() + count);
                r.elements([&] { node(nodes.emplaceBack()); });
            } else {
                r.skip(holletMemberDepth);
                rest.append(start, r.p - start).append(',');
            }
        });
        if (!seen)
            unsure();
        HolletInfo out = decodedTheOldWay<HolletInfo>(rest + "\"nodes\":[]}");
        out.nodes = std::move(nodes);
        return out;
    }

    // A large list's nodes are read in ranges on several threads at once, each range strictly
    // from the first byte of its first node to the comma or bracket after its last; the list is
    // then the same, or the reading unsure, as when read in one pass. False (nothing read) for a
    // list too short to share out or whose elements the scan could not find.
    static constexpr qsizetype rangesFromBytes = 1024 * 1024;
    static constexpr qsizetype nodesPerRange = 4096;
    static constexpr int mostRanges = 6;
    bool readNodesInRanges(QList<HolletNode> &nodes)
    {
        std::vector<const char *> commas;
        const char *close = topLevelCommas(r.p, r.e, commas);
        const qsizetype count = qsizetype(commas.size()) + 1;
        const int ranges = int(std::min<qsizetype>(
            std::min(mostRanges, std::max(1, QThread::idealThreadCount())), count / nodesPerRange));
        if (!close || ranges < 2)
            return false;
        nodes.reserve(count);
        fillsWholeSoon(nodes.constData(), nodes.capacity() * qsizetype(sizeof(HolletNode)));
        nodes.resize(count);
        struct Shared
        {
            std::atomic<int> next{0};
            QMutex mutex;
            QWaitCondition done;
            int finished = 0;
            std::exception_ptr failure;
            bool unsure = false;
        };
        // Helpers that start after every range is taken only look at the counter: the state
        // outlives this call while one holds it.
        const auto shared = std::make_shared<Shared>();
        const char *const open = r.p;
        HolletNode *const out = nodes.data();
        const auto readRanges = [shared, open, close, out, count, ranges, &commas] {
            for (int at; (at = shared->next.fetch_add(1)) < ranges;) {
                const qsizetype first = count * at / ranges;
                const qsizetype last = count * (at + 1) / ranges;
                std::exception_ptr failure;
                bool unsureHere = false;
                try {
                    SnapshotReader reader(first == 0 ? open + 1 : commas[size_t(first - 1)] + 1,
                                          last == count ? close : commas[size_t(last - 1)]);
                    reader.nodeRange(out + first, last - first);
                } catch (const Unsure &) {
                    unsureHere = true;
                } catch (...) {
                    failure = std::current_exception();
                }
                const QMutexLocker lock(&shared->mutex);
                shared->unsure = shared->unsure || unsureHere;
                if (failure && !shared->failure)
                    shared->failure = failure;
                ++shared->finished;
                shared->done.wakeAll();
            }
        };
        for (int i = 1; i < ranges; ++i)
            QThreadPool::globalInstance()->start(readRanges);
        // This thread reads ranges too, so the reading never waits for a pool thread to come
        // free: it waits only for ranges a helper is reading.
        readRanges();
        {
            QMutexLocker lock(&shared->mutex);
            while (shared->finished < ranges)
                shared->done.wait(&shared->mutex);
        }
        if (shared->failure)
            std::rethrow_exception(shared->failure);
        if (shared->unsure)
            unsure();
        r.p = close;
        r.expect(']');
        return true;
    }

    // n nodes, separated by commas, filling the reader's bytes exactly.
    void nodeRange(HolletNode *out, qsizetype n)
    {
        m_texts.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0)
                r.expect(',');
            node(out[i]);
        }
        r.space();
        if (r.p != r.e)
            unsure();
    }

    // Text that recurs across nodes (ids as parents, kinds, states, empty errors) is kept once
    // and shared.
    QString shared()
    {
        bool escaped = false;
        bool ascii = false;
        const char *before = r.p;
        const QByteArrayView raw = r.stringBytes(escaped, ascii);
        if (escaped) {
            r.p = before;
            return r.string();
        }
        auto found = m_texts.constFind(raw);
        if (found != m_texts.constEnd())
            return *found;
        QString text = ascii ? QString::fromLatin1(raw) : QString::fromUtf8(raw);
        m_texts.insert(raw, text);
        return text;
    }
    QString requiredText()
    {
        if (r.next() != '"')
            unsure();
        return r.string();
    }
    QString requiredShared()
    {
        if (r.next() != '"')
            unsure();
        return shared();
    }
    std::optional<QString> optionalText(bool share = false)
    {
        if (r.takeNull())
            return std::nullopt;
        if (r.next() != '"')
            unsure();
        return share ? shared() : r.string();
    }
    std::optional<QList<QString>> optionalTexts()
    {
        if (r.takeNull())
            return std::nullopt;
        if (r.next() != '[')
            unsure();
        QList<QString> out;
        r.elements([&] { out.append(requiredText()); });
        return out;
    }

    std::optional<DocumentProperties> properties()
    {
        if (r.takeNull())
            return std::nullopt;
        if (r.next() != '{')
            unsure();
        DocumentProperties out;
        unsigned seen = 0;
        r.members([&](QByteArrayView key, const char *) {
            int field = -1;
            if (key == "title")
                field = 0;
            else if (key == "description")
                field = 1;
            else if (key == "tags")
                field = 2;
            else if (key == "aliases")
                field = 3;
            if (field < 0) {
                r.skip(propertyDepth);
                return;
            }
            if (seen & (1u << field))
                unsure();
            seen |= 1u << field;
            switch (field) {
            case 0: out.title = optionalText(); break;
            case 1: out.description = optionalText(); break;
            case 2: out.tags = optionalTexts(); break;
            case 3: out.aliases = optionalTexts(); break;
            }
        });
        return out;
    }

    enum NodeField {
        Id,
        ParentId,
        Title,
        Kind,
        Position,
        Revision,
        Deleted,
        Status,
        Error,
        AttachmentId,
        RelativePath,
        SourceRevision,
        ExtractedSourceRevision,
        HasChildren,
        SourceId,
        NotesId,
        Properties,
        PropertiesError,
        SourceSort,
        NodeFields
    };
    static constexpr unsigned requiredNodeFields = 1u << Id | 1u << Title | 1u << Kind |
                                                   1u << Position | 1u << Revision |
                                                   1u << Deleted | 1u << Status | 1u << Error;

    static int nodeField(QByteArrayView key)
    {
        static const std::array<QByteArrayView, NodeFields> names{
            "id",
            "parent_id",
            "title",
            "kind",
            "position",
            "revision",
            "deleted",
            "status",
            "error",
            "attachment_id",
            "relative_path",
            "source_revision",
            "extracted_source_revision",
            "hasChildren",
            "source_id",
            "notes_id",
            "properties",
            "properties_error",
            "source_sort",
        };
        for (int i = 0; i < NodeFields; ++i) {
            if (names[i] == key)
                return i;
        }
        return -1;
    }

    void node(HolletNode &n)
    {
        if (r.next() != '{')
            unsure();
        unsigned seen = 0;
        r.members([&](QByteArrayView key, const char *) {
            const int field = nodeField(key);
            if (field < 0) {
                r.skip(nodeMemberDepth);
                return;
            }
            if (seen & (1u << field))
                unsure();
            seen |= 1u << field;
            switch (NodeField(field)) {
            case Id: n.id = requiredShared(); break;
            case ParentId: n.parent_id = optionalText(true); break;
            case Title: n.title = requiredText(); break;
            case Kind: n.kind = requiredShared(); break;
            case Position: n.position = r.real(); break;
            case Revision: n.revision = r.integer(); break;
            case Deleted: n.deleted = r.integer(); break;
            case Status: n.status = requiredShared(); break;
            case Error: n.error = requiredShared(); break;
            case AttachmentId: n.attachment_id = optionalText(true); break;
            case RelativePath: n.relative_path = optionalText(); break;
            case SourceRevision: n.source_revision = optionalText(); break;
            case ExtractedSourceRevision: n.extracted_source_revision = optionalText(); break;
            case HasChildren:
                if (r.takeNull()) {
                    n.hasChildren = std::nullopt;
                } else if (r.next() == 't') {
                    r.literal("true", 4);
                    n.hasChildren = true;
                } else if (r.next() == 'f') {
                    r.literal("false", 5);
                    n.hasChildren = false;
                } else {
                    unsure();
                }
                break;
            case SourceId: n.source_id = optionalText(true); break;
            case NotesId: n.notes_id = optionalText(true); break;
            case Properties: n.properties = properties(); break;
            case PropertiesError: n.properties_error = optionalText(); break;
            case SourceSort: n.source_sort = optionalText(true); break;
            case NodeFields: break;
            }
        });
        if ((seen & requiredNodeFields) != requiredNodeFields)
            unsure();
    }

    Reader r;
    QHash<QByteArrayView, QString> m_texts;
};

} // namespace

namespace SnapshotLine {

namespace {

// The walk both readers of a reply line share: one object with an "id" in plain text, one
// "result" (read by readResult, which leaves the reader after it), neither "event" nor "error",
// and nothing after it. The id's text, or none when the line is not such a reply; throws Unsure
// where the reading is not sure.
template <class ReadResult>
std::optional<QByteArrayView> walkReply(QByteArrayView line, ReadResult readResult)
{
    Reader r(line.data(), line.data() + line.size());
    std::optional<QByteArrayView> id;
    bool result = false;
    r.members([&](QByteArrayView key, const char *) {
        r.space();
        if (key == "id") {
            if (id || r.next() != '"')
                unsure();
            id = r.key();
        } else if (key == "result") {
            if (result)
                unsure();
            result = true;
            readResult(r);
        } else if (key == "event" || key == "error") {
            unsure();
        } else {
            r.skip(0);
        }
    });
    r.space();
    if (r.p != r.e || !result)
        return std::nullopt;
    return id;
}

} // namespace

std::optional<Reply> reply(QByteArrayView line)
{
    try {
        Reply out;
        const std::optional<QByteArrayView> id = walkReply(line, [&out](Reader &r) {
            const char *start = r.p;
            r.skip(0);
            out.result = QByteArrayView(start, r.p - start);
        });
        if (!id)
            return std::nullopt;
        out.id = *id;
        return out;
    } catch (const Unsure &) {
        return std::nullopt;
    }
}

std::optional<QByteArrayView> leadingId(QByteArrayView line)
{
    constexpr QByteArrayView before = R"({"id":")";
    constexpr QByteArrayView after = R"(","result":)";
    if (!line.startsWith(before) || !line.endsWith('}'))
        return std::nullopt;
    const QByteArrayView rest = line.sliced(before.size());
    const qsizetype quote = rest.indexOf('"');
    if (quote < 0 || !rest.sliced(quote).startsWith(after))
        return std::nullopt;
    const QByteArrayView id = rest.first(quote);
    for (const char c : id) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
    }
    return id;
}

QByteArray digest(QByteArrayView line)
{
    const std::optional<QByteArrayView> id = leadingId(line);
    return QCryptographicHash::hash(id ? line.sliced(id->data() + id->size() - line.data()) : line,
                                    QCryptographicHash::Sha256);
}

Read read(QByteArrayView line)
{
    // What reply() checks, with the result read as a snapshot in the same pass.
    try {
        std::optional<Snapshot> snapshot;
        const std::optional<QByteArrayView> id = walkReply(line, [&snapshot](Reader &r) {
            SnapshotReader reader(r.p, r.e);
            snapshot = reader.snapshot();
            r.p = reader.end();
        });
        if (id && snapshot)
            return Read{std::move(*snapshot), true};
    } catch (const Unsure &) {
    }
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject())
        throw CoreFailure(CoreSentence::invalidResponse);
    return Read{Snapshot::decode(document.object().value(QLatin1String("result"))), false};
}

bool isDelta(QByteArrayView line)
{
    constexpr QByteArrayView after = R"(","result":{"delta":)";
    const std::optional<QByteArrayView> id = leadingId(line);
    return id && line.sliced(id->data() + id->size() - line.data()).startsWith(after);
}

namespace {

// The text of the result's "delta" member; none when the line has none or is not read surely.
std::optional<QByteArray> deltaMember(QByteArrayView line)
{
    std::optional<QByteArray> out;
    try {
        const auto readResult = [&out](Reader &r) {
            r.members([&](QByteArrayView key, const char *) {
                r.space();
                const char *start = r.p;
                r.skip(1);
                if (key == "delta") {
                    if (out)
                        unsure();
                    out = QByteArray(start, r.p - start);
                }
            });
        };
        if (!walkReply(line, readResult))
            return std::nullopt;
    } catch (const Unsure &) {
        return std::nullopt;
    }
    return out;
}

QByteArray digestFrom(const QJsonValue &value, const QString &key)
{
    const QByteArray hex = value.toString().toLatin1();
    const QByteArray digest = QByteArray::fromHex(hex);
    if (!value.isString() || digest.size() != 32 || digest.toHex() != hex.toLower())
        throw WireDecodingError(QStringLiteral("delta.") + key, QStringLiteral("is not a digest"));
    return digest;
}

} // namespace

Delta readDelta(QByteArrayView line)
{
    const std::optional<QByteArray> member = deltaMember(line);
    if (!member)
        throw WireDecodingError(QStringLiteral("delta"), QStringLiteral("is missing"));
    const QJsonObject delta = QJsonDocument::fromJson(*member).object();
    Delta out;
    out.base = digestFrom(delta.value(QLatin1String("base")), QStringLiteral("base"));
    out.digest = digestFrom(delta.value(QLatin1String("digest")), QStringLiteral("digest"));
    const QJsonValue hollets = delta.value(QLatin1String("hollets"));
    if (!hollets.isArray())
        throw WireDecodingError(QStringLiteral("delta.hollets"), QStringLiteral("is not a list"));
    for (const QJsonValue &entry : hollets.toArray()) {
        const QString at = QStringLiteral("delta.hollets[%1]").arg(out.hollets.size());
        Delta::Nodes nodes;
        const QJsonValue removed = entry.toObject().value(QLatin1String("removed"));
        const QJsonValue added = entry.toObject().value(QLatin1String("added"));
        if (!removed.isArray() || !added.isArray())
            throw WireDecodingError(at, QStringLiteral("lacks its lists of removed and added nodes"));
        for (const QJsonValue &id : removed.toArray()) {
            if (!id.isString())
                throw WireDecodingError(at + QStringLiteral(".removed"), QStringLiteral("holds a value that is not text"));
            nodes.removed.insert(id.toString());
        }
        for (const QJsonValue &pair : added.toArray()) {
            const QJsonArray two = pair.toArray();
            if (two.size() != 2 || !two.at(0).isString() || !(two.at(1).isString() || two.at(1).isNull()))
                throw WireDecodingError(at + QStringLiteral(".added"), QStringLiteral("holds a value that is not [id, id or null]"));
            nodes.added.append({two.at(0).toString(), two.at(1).isNull()
                                                          ? std::nullopt
                                                          : std::optional<QString>(two.at(1).toString())});
        }
        out.hollets.append(std::move(nodes));
    }
    out.changes = read(line).snapshot;
    return out;
}

namespace {

// One workspace's node list with its changes laid over it; none when they don't go with it.
// The changed nodes laid over their places in was, found by placeOf; none when any is not there.
// The capacity of a list made for this many nodes: a list laid over later (a new page shown
// before the core's record of it, in the list a spare was) takes a few more without moving.
qsizetype roomFor(qsizetype nodes)
{
    return nodes + nodes / 32 + 64;
}

// Whether spare stands for was and may be written: nothing else holds its nodes.
bool fits(const SpareNodes &spare, const QList<HolletNode> &was)
{
    if (spare.standsFor.constData() != was.constData() || spare.standsFor.size() != was.size() ||
        spare.nodes.size() != was.size() || !spare.nodes.isDetached())
        return false;
    return std::all_of(spare.differsAt.cbegin(), spare.differsAt.cend(),
                       [&](qsizetype at) { return at >= 0 && at < was.size(); });
}

std::optional<QList<HolletNode>> replaced(const QList<HolletNode> &was, QList<HolletNode> &changed,
                                          const std::function<qsizetype(const QString &)> &placeOf,
                                          QList<qsizetype> &places, SpareNodes *spare)
{
    QSet<qsizetype> taken;
    for (const HolletNode &node : std::as_const(changed)) {
        const qsizetype at = placeOf(node.id);
        if (at < 0 || at >= was.size() || was.at(at).id != node.id || taken.contains(at))
            return std::nullopt;
        taken.insert(at);
        places.append(at);
    }
    QList<HolletNode> nodes;
    if (spare && fits(*spare, was)) {
        // Held here alone: written in place, without a copy.
        nodes = std::exchange(spare->nodes, {});
        for (const qsizetype at : std::as_const(spare->differsAt))
            nodes[at] = was.at(at);
        *spare = {};
    } else {
        nodes.reserve(roomFor(was.size()));
        nodes.append(was);
    }
    for (qsizetype i = 0; i < changed.size(); ++i)
        nodes[places.at(i)] = std::move(changed[i]);
    return nodes;
}

std::optional<QList<HolletNode>>
appliedNodes(const QList<HolletNode> &was, QList<HolletNode> changed, const Delta::Nodes &how,
             const std::function<qsizetype(const QString &)> &placeOf, QList<qsizetype> *places,
             SpareNodes *spare)
{
    if (changed.isEmpty() && how.removed.isEmpty())
        return was;
    if (placeOf && how.added.isEmpty() && how.removed.isEmpty()) {
        QList<qsizetype> found;
        if (std::optional<QList<HolletNode>> nodes =
                replaced(was, changed, placeOf, found, spare)) {
            if (places)
                *places = std::move(found);
            return nodes;
        }
    }
    QHash<QString, qsizetype> changedAt;
    changedAt.reserve(changed.size());
    for (qsizetype i = 0; i < changed.size(); ++i) {
        if (changedAt.contains(changed.at(i).id))
            return std::nullopt;
        changedAt.insert(changed.at(i).id, i);
    }
    // Each new node under the node it follows (first: at the very start).
    QList<qsizetype> first;
    QHash<QString, QList<qsizetype>> following;
    QSet<QString> added;
    for (const auto &[id, before] : how.added) {
        const qsizetype at = changedAt.value(id, -1);
        if (at < 0 || added.contains(id))
            return std::nullopt;
        added.insert(id);
        (before ? following[*before] : first).append(at);
    }
    QList<HolletNode> nodes;
    nodes.reserve(roomFor(was.size() + added.size()));
    qsizetype placed = 0;
    // The new nodes that follow a node, each followed by those that follow it in turn.
    std::vector<std::pair<const QList<qsizetype> *, qsizetype>> stack;
    const auto place = [&](const QList<qsizetype> *list) {
        if (list)
            stack.push_back({list, 0});
        while (!stack.empty()) {
            auto &[from, next] = stack.back();
            if (next == from->size()) {
                stack.pop_back();
                continue;
            }
            const HolletNode &node = changed.at(from->at(next++));
            nodes.append(node);
            ++placed;
            const auto more = following.constFind(node.id);
            if (more != following.cend())
                stack.push_back({&*more, 0});
        }
    };
    place(&first);
    for (const HolletNode &node : was) {
        if (!how.removed.isEmpty() && how.removed.contains(node.id))
            continue;
        const auto at = changedAt.constFind(node.id);
        if (at == changedAt.cend()) {
            nodes.append(node);
        } else {
            if (added.contains(node.id))
                return std::nullopt;
            nodes.append(changed.at(*at));
            ++placed;
        }
        if (!following.isEmpty()) {
            const auto more = following.constFind(node.id);
            if (more != following.cend())
                place(&*more);
        }
    }
    if (placed != changed.size())
        return std::nullopt;
    return nodes;
}

} // namespace

std::optional<Snapshot> applied(const Snapshot &base, Delta delta, const PlaceOf &placeOf,
                                QHash<qsizetype, QList<qsizetype>> *replacedAt, SpareNodes *spare,
                                SpareNodes *next)
{
    if (next)
        *next = {};
    Snapshot out = std::move(delta.changes);
    if (out.hollets.size() != base.hollets.size() || delta.hollets.size() != out.hollets.size())
        return std::nullopt;
    std::optional<SpareNodes> following;
    for (qsizetype i = 0; i < out.hollets.size(); ++i) {
        HolletInfo &info = out.hollets[i];
        if (info.id != base.hollets.at(i).id)
            return std::nullopt;
        QList<qsizetype> places;
        std::function<qsizetype(const QString &)> place;
        if (placeOf)
            place = [&placeOf, i](const QString &id) { return placeOf(i, id); };
        const bool spareHere = spare && spare->hollet == i;
        std::optional<QList<HolletNode>> nodes =
            appliedNodes(base.hollets.at(i).nodes, std::exchange(info.nodes, {}),
                         delta.hollets.at(i), place, &places, spareHere ? spare : nullptr);
        if (!nodes)
            return std::nullopt;
        // The base's list stands for the one made, but at the places replaced, once its other
        // holders let it go.
        if (spareHere && next && !places.isEmpty())
            following = SpareNodes{i, base.hollets.at(i).nodes, *nodes, places};
        // A list left as it was: the spare stands for it still.
        else if (spareHere && next && nodes->constData() == base.hollets.at(i).nodes.constData() &&
                 spare->standsFor.constData() == nodes->constData())
            following = std::exchange(*spare, {});
        if (replacedAt && !places.isEmpty())
            replacedAt->insert(i, std::move(places));
        info.nodes = std::move(*nodes);
    }
    if (following)
        *next = std::move(*following);
    return out;
}

namespace {

// Where a workspace's "nodes" list ends (its closing bracket) and its "nodesNext" member lies,
// found in one walk of a "snapshot" reply line.
struct Continued
{
    qsizetype index = 0;
    const char *nodesClose = nullptr; // the closing bracket of "nodes"
    bool nodesEmpty = true;
    const char *nextFrom = nullptr; // the "nodesNext" member with one comma beside it
    const char *nextTo = nullptr;
    QString token;
};

std::optional<std::vector<Continued>> findContinued(QByteArrayView line)
{
    std::vector<Continued> out;
    const auto readResult = [&out](Reader &r) {
        r.members([&](QByteArrayView key, const char *) {
            if (key != "hollets") {
                r.skip(1);
                return;
            }
            qsizetype index = 0;
            r.elements([&] {
                Continued found;
                found.index = index++;
                bool nodes = false;
                const char *open = r.p;
                r.members([&](QByteArrayView member, const char *start) {
                    if (member == "nodes") {
                        if (nodes || r.next() != '[')
                            unsure();
                        nodes = true;
                        const char *list = r.p;
                        r.skip(2);
                        found.nodesClose = r.p - 1;
                        Reader inside(list + 1, found.nodesClose);
                        inside.space();
                        found.nodesEmpty = inside.p == inside.e;
                    } else if (member == "nodesNext") {
                        if (found.nextFrom || r.next() != '"')
                            unsure();
                        found.token = r.string();
                        // The member goes with the comma before it, or the one after it when it
                        // comes first.
                        const char *comma = start;
                        while (comma > open && (comma[-1] == ' ' || comma[-1] == '\n' ||
                                                comma[-1] == '\r' || comma[-1] == '\t'))
                            --comma;
                        if (comma > open && comma[-1] == ',') {
                            found.nextFrom = comma - 1;
                            found.nextTo = r.p;
                        } else {
                            // Looked past, not taken: the walk takes the comma itself.
                            found.nextFrom = start;
                            Reader after(r.p, r.e);
                            after.space();
                            found.nextTo = after.p < after.e && *after.p == ',' ? after.p + 1 : r.p;
                        }
                    } else {
                        r.skip(3);
                    }
                });
                if (found.nextFrom) {
                    if (!nodes)
                        unsure();
                    out.push_back(std::move(found));
                }
            });
        });
    };
    try {
        if (!walkReply(line, readResult))
            return std::nullopt;
    } catch (const Unsure &) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<QList<std::pair<qsizetype, QString>>> continuations(QByteArrayView line)
{
    const std::optional<std::vector<Continued>> found = findContinued(line);
    if (!found)
        return std::nullopt;
    QList<std::pair<qsizetype, QString>> out;
    for (const Continued &c : *found)
        out.append({c.index, c.token});
    return out;
}

std::optional<NodeSlice> nodeSlice(QByteArrayView line)
{
    std::optional<NodeSlice> out;
    try {
        const auto readResult = [&out](Reader &r) {
            NodeSlice slice;
            bool nodes = false;
            bool next = false;
            r.members([&](QByteArrayView key, const char *) {
                if (key == "nodes") {
                    if (nodes || r.next() != '[')
                        unsure();
                    nodes = true;
                    const char *list = r.p;
                    r.skip(1);
                    Reader inside(list + 1, r.p - 1);
                    inside.space();
                    const char *end = r.p - 1;
                    while (end > inside.p && (end[-1] == ' ' || end[-1] == '\n' ||
                                              end[-1] == '\r' || end[-1] == '\t'))
                        --end;
                    slice.nodes = QByteArrayView(inside.p, end - inside.p);
                } else if (key == "next") {
                    if (next)
                        unsure();
                    next = true;
                    if (!r.takeNull()) {
                        if (r.next() != '"')
                            unsure();
                        slice.next = r.string();
                    }
                } else {
                    r.skip(1);
                }
            });
            if (!nodes)
                unsure();
            out = std::move(slice);
        };
        if (!walkReply(line, readResult))
            return std::nullopt;
    } catch (const Unsure &) {
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> joined(QByteArrayView first,
                                 const QHash<qsizetype, QList<QByteArrayView>> &more)
{
    const std::optional<std::vector<Continued>> found = findContinued(first);
    if (!found)
        return std::nullopt;
    qsizetype size = first.size();
    for (const QList<QByteArrayView> &slices : more)
        for (const QByteArrayView slice : slices)
            size += slice.size() + 1;
    QByteArray out;
    out.reserve(size);
    const char *at = first.data();
    for (const Continued &c : *found) {
        // Up to the list's closing bracket, the slices, then on to the "nodesNext" member or
        // past it, whichever the list's end or the member comes first.
        bool empty = c.nodesEmpty;
        const auto appendSlices = [&] {
            for (const QByteArrayView slice : more.value(c.index)) {
                if (slice.isEmpty())
                    continue;
                if (!empty)
                    out.append(',');
                out.append(slice);
                empty = false;
            }
        };
        if (c.nodesClose < c.nextFrom) {
            out.append(at, c.nodesClose - at);
            appendSlices();
            out.append(c.nodesClose, c.nextFrom - c.nodesClose);
        } else {
            out.append(at, c.nextFrom - at);
            out.append(c.nextTo, c.nodesClose - c.nextTo);
            appendSlices();
            out.append(c.nodesClose, 1);
            at = c.nodesClose + 1;
            continue;
        }
        at = c.nextTo;
    }
    out.append(at, first.data() + first.size() - at);
    return out;
}

} // namespace SnapshotLine

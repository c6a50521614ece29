#include "core/snapshotline.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

namespace od = simdjson::ondemand;

// Thrown where the direct reader is not sure of what the old way would make of the bytes; the
// line is then read the old way.
struct Unsure
{};

[[noreturn]] void unsure()
{
    throw Unsure{};
}

// What simdjson gives, or Unsure for any error it reports.
template <class T>
T got(simdjson::simdjson_result<T> &&result)
{
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS)
        unsure();
    return value;
}

// Deeper values are left to the old way, which has its own limit.
constexpr int deepest = 64;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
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

// Whether UTF-8 that simdjson found valid holds a noncharacter.
bool holdsNoncharacter(QByteArrayView raw)
{
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] == 0xEF && i + 2 < n) {
            if ((s[i + 1] == 0xB7 && s[i + 2] >= 0x90 && s[i + 2] <= 0xAF) ||
                (s[i + 1] == 0xBF && s[i + 2] >= 0xBE))
                return true;
        } else if (s[i] >= 0xF0 && i + 3 < n) {
            const char32_t c = char32_t(s[i] & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 |
                               char32_t(s[i + 2] & 0x3F) << 6 | char32_t(s[i + 3] & 0x3F);
            if (isNoncharacter(c))
                return true;
        }
    }
    return false;
}

// The bytes between a string's quotes, checked as far as simdjson leaves them unchecked: no
// control character, no noncharacter, and every escape well formed.
struct TextBytes
{
    QByteArrayView raw;
    bool escaped = false;
    bool ascii = true;
};

TextBytes checkedText(QByteArrayView raw)
{
    TextBytes out{raw};
    const char *p = raw.data();
    const char *const e = p + raw.size();
    while (p < e) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            out.escaped = true;
            if (++p >= e)
                unsure();
            if (*p == 'u') {
                if (e - p < 5)
                    unsure();
                hex4(p + 1);
                p += 5;
            } else if (*p && std::strchr("\"\\/bfnrt", *p)) {
                ++p;
            } else {
                unsure();
            }
        } else {
            if (c < 0x20)
                unsure();
            out.ascii = out.ascii && c < 0x80;
            ++p;
        }
    }
    if (!out.ascii && holdsNoncharacter(raw))
        unsure();
    return out;
}

// Text with escapes, already checked by checkedText.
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

QString textFrom(const TextBytes &t)
{
    if (t.escaped)
        return unescaped(t.raw);
    return t.ascii ? QString::fromLatin1(t.raw) : QString::fromUtf8(t.raw);
}

// A value's own bytes as simdjson found them, white space after it left out. Scalars are checked
// from these bytes: simdjson checks a value only when it is asked for it, and skips unread ones
// unchecked.
QByteArrayView token(od::value &v)
{
    const std::string_view t = v.raw_json_token();
    qsizetype n = qsizetype(t.size());
    while (n > 0 && isSpace(t[size_t(n - 1)]))
        --n;
    if (n == 0)
        unsure();
    return QByteArrayView(t.data(), n);
}

// Whether the document, its root read to the end, holds nothing more: simdjson then has no
// token left to point at.
bool atEnd(od::document &document)
{
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

char kindOf(od::value &v)
{
    return token(v).front();
}

// A string's bytes between its quotes; Unsure for any other value.
QByteArrayView stringBytes(od::value &v)
{
    const QByteArrayView t = token(v);
    if (t.size() < 2 || t.front() != '"' || t.back() != '"')
        unsure();
    return t.sliced(1, t.size() - 2);
}

bool isNull(od::value &v)
{
    const QByteArrayView t = token(v);
    if (t.front() != 'n')
        return false;
    if (t != "null")
        unsure();
    return true;
}

// A number's bytes, checked against RFC 8259's grammar. plain: an integer without fraction or
// exponent.
QByteArrayView numberBytes(od::value &v, bool &plain)
{
    const QByteArrayView out = token(v);
    const char *p = out.data();
    const char *const e = p + out.size();
    if (*p == '-')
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
    if (p != e)
        unsure();
    // A number a double can't hold (or that underflows) is the old way's to judge.
    if (!plain || out.size() > 18) {
        double d = 0;
        const auto [end, error] = std::from_chars(out.data(), out.data() + out.size(), d);
        if (error != std::errc() || end != out.data() + out.size() || !std::isfinite(d))
            unsure();
    }
    return out;
}

// An integer written plainly, within 18 digits; anything else ("7.0", "1e3") is left to the old
// way, which reads what is whole.
qint64 integer(od::value &v)
{
    bool plain = false;
    const QByteArrayView n = numberBytes(v, plain);
    if (!plain || n.size() > 18)
        unsure();
    qint64 value = 0;
    std::from_chars(n.data(), n.data() + n.size(), value);
    return value;
}

double real(od::value &v)
{
    bool plain = false;
    const QByteArrayView n = numberBytes(v, plain);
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

// The text of a member's key, checked; in: where the bytes end.
QByteArrayView keyBytes(od::field &f, const char *in)
{
    const char *const k = f.key().raw();
    const char *const quote = closingQuote(k, in);
    if (!quote)
        unsure();
    return QByteArrayView(k, quote - k);
}

// A key in plain text; one with escapes is left to the old way.
QByteArrayView plainKey(od::field &f, const char *in)
{
    const QByteArrayView raw = keyBytes(f, in);
    if (raw.contains('\\'))
        unsure();
    checkedText(raw);
    return raw;
}

// A value checked strictly and passed over; depth counts from the reply's result.
void skip(od::value v, int depth, const char *in)
{
    if (depth > deepest)
        unsure();
    switch (kindOf(v)) {
    case '"': checkedText(stringBytes(v)); return;
    case '{': {
        od::object o = got(v.get_object());
        for (auto member : o) {
            od::field f = got(std::move(member));
            checkedText(keyBytes(f, in));
            skip(f.value(), depth + 1, in);
        }
        return;
    }
    case '[': {
        od::array a = got(v.get_array());
        for (auto element : a)
            skip(got(std::move(element)), depth + 1, in);
        return;
    }
    case 't':
        if (token(v) != "true")
            unsure();
        return;
    case 'f':
        if (token(v) != "false")
            unsure();
        return;
    case 'n': isNull(v); return;
    default: {
        bool plain = false;
        numberBytes(v, plain);
        return;
    }
    }
}

// Calls member(key, value, start) for each member of an object, in order; start is where its key
// begins. The callback reads or skips the value.
template <class F>
void members(od::value &v, const char *in, F member)
{
    if (kindOf(v) != '{')
        unsure();
    od::object o = got(v.get_object());
    for (auto each : o) {
        od::field f = got(std::move(each));
        const QByteArrayView key = plainKey(f, in);
        member(key, f.value(), key.data() - 1);
    }
}

template <class F>
void elements(od::value &v, F element)
{
    if (kindOf(v) != '[')
        unsure();
    od::array a = got(v.get_array());
    for (auto each : a)
        element(got(std::move(each)));
}

// The array at p, its elements found by their brackets and quotes alone: the place of each comma
// between two of them, and its closing bracket (none when the bytes end first). It checks
// nothing: each element it marks is then read strictly as a JSON text of its own, so a wrong mark
// fails the reading.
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

// A reply line with its long lists of nodes cut out, which simdjson then reads as a small text of
// its own, while the nodes are read one by one from the line itself: simdjson's index of a whole
// large line would cost several times its size in memory. The lists are found by a quick look at
// brackets and quotes; the strict reading then has each list claimed by the member it belongs to,
// and reads every byte of it.
class CutLine
{
public:
    enum class Lists { None, WorkspaceNodes, SliceNodes };

    struct List
    {
        const char *open = nullptr; // its brackets in the line
        const char *close = nullptr;
        std::vector<const char *> commas;
        qsizetype outerOpen = 0; // its opening bracket in the cut text
        bool claimed = false;

        qsizetype count() const
        {
            if (!commas.empty())
                return qsizetype(commas.size()) + 1;
            for (const char *p = open + 1; p < close; ++p) {
                if (!isSpace(*p))
                    return 1;
            }
            return 0;
        }
        // The bytes of one element, white space around it included.
        const char *elementBegin(qsizetype i) const { return i == 0 ? open + 1 : commas[size_t(i - 1)] + 1; }
        const char *elementEnd(qsizetype i) const
        {
            return i + 1 == qsizetype(commas.size()) + 1 ? close : commas[size_t(i)];
        }
    };

    CutLine(QByteArrayView line, Lists lists) : m_line(line)
    {
        if (lists != Lists::None)
            findLists(lists);
        qsizetype size = line.size();
        for (const List &list : m_lists)
            size -= list.close - list.open - 1;
        m_outer.reserve(size + qsizetype(simdjson::SIMDJSON_PADDING));
        const char *at = line.data();
        for (List &list : m_lists) {
            m_outer.append(at, list.open + 1 - at);
            list.outerOpen = m_outer.size() - 1;
            at = list.close;
        }
        m_outer.append(at, line.data() + line.size() - at);
    }

    // The cut text's document; its root is checked to be an object by the walk.
    od::document &document()
    {
        m_document = got(m_parser.iterate(
            simdjson::padded_string_view(m_outer.constData(), size_t(m_outer.size()),
                                         size_t(m_outer.capacity()))));
        return m_document;
    }
    const char *end() const { return m_outer.constData() + m_outer.size(); }

    // The list whose place in the cut text a "nodes" member holds, taken once.
    List &claim(od::value &v)
    {
        const qsizetype at = token(v).data() - m_outer.constData();
        for (List &list : m_lists) {
            if (list.outerOpen == at && !list.claimed) {
                // The cut text holds the list empty.
                od::array a = got(v.get_array());
                for (auto each : a) {
                    Q_UNUSED(each);
                    unsure();
                }
                list.claimed = true;
                return list;
            }
        }
        unsure();
    }
    bool allClaimed() const
    {
        return std::all_of(m_lists.cbegin(), m_lists.cend(), [](const List &l) { return l.claimed; });
    }

    // The place in the line of a place in the cut text outside the lists.
    const char *inLine(const char *p) const
    {
        const qsizetype outer = p - m_outer.constData();
        qsizetype offset = outer;
        for (const List &list : m_lists) {
            if (list.outerOpen >= outer)
                break;
            offset += list.close - list.open - 1;
        }
        return m_line.data() + offset;
    }
    // A value checked and passed over (as skip()); where it ends in the cut text. A scalar is
    // checked from its bytes and left unread by simdjson, a list or object is read through.
    const char *skipped(od::value &v, int depth)
    {
        const QByteArrayView t = token(v);
        skip(v, depth, end());
        if (t.front() != '{' && t.front() != '[')
            return t.data() + t.size();
        const char *p = got(m_document.current_location());
        while (p > m_outer.constData() && isSpace(p[-1]))
            --p;
        return p;
    }

    QByteArrayView line() const { return m_line; }

private:
    void findLists(Lists lists);

    QByteArrayView m_line;
    std::vector<List> m_lists;
    QByteArray m_outer;
    od::parser m_parser;
    od::document m_document;
};

void CutLine::findLists(Lists lists)
{
    // Where each open object or array lies: the reply, its result, the result's workspaces
    // ("hollets"), one workspace, or anything else.
    enum Role { Other, Reply, Result, Hollets, Workspace };
    struct Level
    {
        Role role;
        bool object;
        bool expectsKey;
        QByteArrayView key;
    };
    std::vector<Level> levels;
    const char *p = m_line.data();
    const char *const e = p + m_line.size();
    for (; p < e; ++p) {
        switch (*p) {
        case '"': {
            const char *quote = closingQuote(p + 1, e);
            if (!quote)
                return;
            if (!levels.empty() && levels.back().object && levels.back().expectsKey) {
                levels.back().key = QByteArrayView(p + 1, quote - p - 1);
                levels.back().expectsKey = false;
            }
            p = quote;
            break;
        }
        case '{':
        case '[': {
            const bool object = *p == '{';
            Role role = Other;
            bool cut = false;
            if (levels.empty()) {
                role = object ? Reply : Other;
            } else {
                const Level &up = levels.back();
                if (up.role == Reply && up.object && object && up.key == "result")
                    role = Result;
                else if (lists == Lists::WorkspaceNodes && up.role == Result && !object &&
                         up.key == "hollets")
                    role = Hollets;
                else if (up.role == Hollets && object)
                    role = Workspace;
                cut = !object && up.object && up.key == "nodes" &&
                      ((lists == Lists::WorkspaceNodes && up.role == Workspace) ||
                       (lists == Lists::SliceNodes && up.role == Result));
            }
            if (cut) {
                List list;
                list.open = p;
                list.close = topLevelCommas(p, e, list.commas);
                if (!list.close)
                    return;
                p = list.close;
                m_lists.push_back(std::move(list));
                break;
            }
            levels.push_back({role, object, object, {}});
            break;
        }
        case '}':
        case ']':
            if (levels.empty())
                return;
            levels.pop_back();
            if (levels.empty())
                return;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectsKey = true;
            break;
        default: break;
        }
    }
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

// Reads nodes, each from its own bytes in the line as a JSON text of its own, so that several
// threads can read one list's nodes at once. One reader a thread.
class NodeReader
{
public:
    // line: the whole line, whose bytes after a node serve simdjson as padding.
    explicit NodeReader(QByteArrayView line) : m_lineEnd(line.data() + line.size()) {}

    // The list's elements [first, last), into out.
    void read(const CutLine::List &list, qsizetype first, qsizetype last, HolletNode *out)
    {
        m_texts.reserve(m_texts.size() + (last - first));
        for (qsizetype i = first; i < last; ++i)
            node(list.elementBegin(i), list.elementEnd(i), out[i - first]);
    }

private:
    // Values are counted from the reply's result, as the old way counts them: the same nesting
    // is too deep either way.
    static constexpr int nodeMemberDepth = 5;   // result → hollets → a workspace → nodes → a node → its value
    static constexpr int propertyDepth = 6;     // … → properties → its value

    void node(const char *begin, const char *end, HolletNode &n)
    {
        const auto length = size_t(end - begin);
        simdjson::padded_string_view bytes(begin, length, size_t(m_lineEnd - begin));
        // The last nodes of a line lack simdjson's padding behind them: those few are copied.
        if (size_t(m_lineEnd - begin) < length + simdjson::SIMDJSON_PADDING) {
            m_padded.assign(begin, length);
            m_padded.resize(length + simdjson::SIMDJSON_PADDING, ' ');
            bytes = simdjson::padded_string_view(m_padded.data(), length, m_padded.size());
        }
        m_in = bytes.data() + length;
        od::document document = got(m_parser.iterate(bytes));
        od::value root = got(document.get_value());
        fields(root, n);
        if (!atEnd(document))
            unsure();
    }

    // Text that recurs across nodes (ids as parents, kinds, states, empty errors) is kept once
    // and shared.
    QString shared(od::value &v)
    {
        const QByteArrayView raw = stringBytes(v);
        auto found = m_texts.constFind(raw);
        if (found != m_texts.constEnd())
            return *found;
        const TextBytes checked = checkedText(raw);
        QString text = textFrom(checked);
        if (!checked.escaped)
            m_texts.insert(raw, text);
        return text;
    }
    QString requiredText(od::value &v) { return textFrom(checkedText(stringBytes(v))); }
    std::optional<QString> optionalText(od::value &v, bool share = false)
    {
        if (isNull(v))
            return std::nullopt;
        return share ? shared(v) : requiredText(v);
    }
    std::optional<QList<QString>> optionalTexts(od::value &v)
    {
        if (isNull(v))
            return std::nullopt;
        QList<QString> out;
        elements(v, [&](od::value element) { out.append(requiredText(element)); });
        return out;
    }

    std::optional<DocumentProperties> properties(od::value &v)
    {
        if (isNull(v))
            return std::nullopt;
        DocumentProperties out;
        unsigned seen = 0;
        members(v, m_in, [&](QByteArrayView key, od::value &value, const char *) {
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
                skip(value, propertyDepth, m_in);
                return;
            }
            if (seen & (1u << field))
                unsure();
            seen |= 1u << field;
            switch (field) {
            case 0: out.title = optionalText(value); break;
            case 1: out.description = optionalText(value); break;
            case 2: out.tags = optionalTexts(value); break;
            case 3: out.aliases = optionalTexts(value); break;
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

    void fields(od::value &v, HolletNode &n)
    {
        unsigned seen = 0;
        members(v, m_in, [&](QByteArrayView key, od::value &value, const char *) {
            const int field = nodeField(key);
            if (field < 0) {
                skip(value, nodeMemberDepth, m_in);
                return;
            }
            if (seen & (1u << field))
                unsure();
            seen |= 1u << field;
            switch (NodeField(field)) {
            case Id: n.id = shared(value); break;
            case ParentId: n.parent_id = optionalText(value, true); break;
            case Title: n.title = requiredText(value); break;
            case Kind: n.kind = shared(value); break;
            case Position: n.position = real(value); break;
            case Revision: n.revision = integer(value); break;
            case Deleted: n.deleted = integer(value); break;
            case Status: n.status = shared(value); break;
            case Error: n.error = shared(value); break;
            case AttachmentId: n.attachment_id = optionalText(value, true); break;
            case RelativePath: n.relative_path = optionalText(value); break;
            case SourceRevision: n.source_revision = optionalText(value); break;
            case ExtractedSourceRevision: n.extracted_source_revision = optionalText(value); break;
            case HasChildren: {
                const QByteArrayView t = token(value);
                if (t == "null")
                    n.hasChildren = std::nullopt;
                else if (t == "true")
                    n.hasChildren = true;
                else if (t == "false")
                    n.hasChildren = false;
                else
                    unsure();
                break;
            }
            case SourceId: n.source_id = optionalText(value, true); break;
            case NotesId: n.notes_id = optionalText(value, true); break;
            case Properties: n.properties = properties(value); break;
            case PropertiesError: n.properties_error = optionalText(value); break;
            case SourceSort: n.source_sort = optionalText(value, true); break;
            case NodeFields: break;
            }
        });
        if ((seen & requiredNodeFields) != requiredNodeFields)
            unsure();
    }

    const char *m_lineEnd;
    const char *m_in = nullptr; // the end of the node's bytes
    od::parser m_parser;
    std::string m_padded;
    QHash<QByteArrayView, QString> m_texts;
};

// A list's nodes; a large list's are read in ranges on several threads at once.
constexpr qsizetype rangesFromBytes = 1024 * 1024;
constexpr qsizetype nodesPerRange = 4096;
constexpr int mostRanges = 6;

QList<HolletNode> nodesOf(const CutLine::List &list, QByteArrayView line)
{
    const qsizetype count = list.count();
    QList<HolletNode> nodes;
    nodes.reserve(count);
    fillsWholeSoon(nodes.constData(), nodes.capacity() * qsizetype(sizeof(HolletNode)));
    nodes.resize(count);
    const int ranges =
        list.close - list.open < rangesFromBytes
            ? 1
            : int(std::min<qsizetype>(std::min(mostRanges, std::max(1, QThread::idealThreadCount())),
                                      count / nodesPerRange));
    if (ranges < 2) {
        NodeReader(line).read(list, 0, count, nodes.data());
        return nodes;
    }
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
    HolletNode *const out = nodes.data();
    const auto readRanges = [shared, &list, line, out, count, ranges] {
        for (int at; (at = shared->next.fetch_add(1)) < ranges;) {
            const qsizetype first = count * at / ranges;
            const qsizetype last = count * (at + 1) / ranges;
            std::exception_ptr failure;
            bool unsureHere = false;
            try {
                NodeReader(line).read(list, first, last, out + first);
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
    // This thread reads ranges too, so the reading never waits for a pool thread to come free:
    // it waits only for ranges a helper is reading.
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
    return nodes;
}

// The snapshot in a reply's result; its workspaces' node lists are the cut line's.
class SnapshotReader
{
public:
    explicit SnapshotReader(CutLine &line) : m_line(line) {}

    Snapshot snapshot(od::value &result)
    {
        QByteArray rest("{");
        QList<HolletInfo> hollets;
        bool seen = false;
        members(result, m_line.end(), [&](QByteArrayView key, od::value &value, const char *start) {
            if (key == "hollets") {
                if (seen)
                    unsure();
                seen = true;
                elements(value, [&](od::value hollet) { hollets.append(workspace(hollet)); });
            } else {
                rest.append(start, m_line.skipped(value, 1) - start).append(',');
            }
        });
        if (!seen)
            unsure();
        Snapshot out = decodedTheOldWay<Snapshot>(rest + "\"hollets\":[]}");
        out.hollets = std::move(hollets);
        return out;
    }

private:
    static constexpr int holletMemberDepth = 3; // result → hollets → a workspace → its value

    HolletInfo workspace(od::value &v)
    {
        QByteArray rest("{");
        QList<HolletNode> nodes;
        bool seen = false;
        members(v, m_line.end(), [&](QByteArrayView key, od::value &value, const char *start) {
            if (key == "nodes") {
                if (seen)
                    unsure();
                seen = true;
                nodes = nodesOf(m_line.claim(value), m_line.line());
            } else {
                rest.append(start, m_line.skipped(value, holletMemberDepth) - start).append(',');
            }
        });
        if (!seen)
            unsure();
        HolletInfo out = decodedTheOldWay<HolletInfo>(rest + "\"nodes\":[]}");
        out.nodes = std::move(nodes);
        return out;
    }

    CutLine &m_line;
};

} // namespace

namespace SnapshotLine {

namespace {

// The walk every reader of a reply line shares: one object with an "id" in plain text, one
// "result" (read by readResult), neither "event" nor "error", and nothing after it; every list cut
// from the line claimed. The id's text, or none when the line is not such a reply; throws Unsure
// where the reading is not sure.
template <class ReadResult>
std::optional<QByteArrayView> walkReply(CutLine &line, ReadResult readResult)
{
    od::document &document = line.document();
    od::value root = got(document.get_value());
    std::optional<QByteArrayView> id;
    bool result = false;
    members(root, line.end(), [&](QByteArrayView key, od::value &value, const char *) {
        if (key == "id") {
            if (id || kindOf(value) != '"')
                unsure();
            const QByteArrayView raw = stringBytes(value);
            if (raw.contains('\\'))
                unsure();
            checkedText(raw);
            id = QByteArrayView(line.inLine(raw.data()), raw.size());
        } else if (key == "result") {
            if (result)
                unsure();
            result = true;
            readResult(value);
        } else if (key == "event" || key == "error") {
            unsure();
        } else {
            skip(value, 0, line.end());
        }
    });
    if (!atEnd(document) || !result || !line.allClaimed())
        return std::nullopt;
    return id;
}

} // namespace

std::optional<Reply> reply(QByteArrayView line)
{
    try {
        CutLine cut(line, CutLine::Lists::None);
        Reply out;
        const std::optional<QByteArrayView> id = walkReply(cut, [&](od::value &value) {
            const char *start = token(value).data();
            out.result = QByteArrayView(cut.inLine(start), cut.skipped(value, 0) - start);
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
        CutLine cut(line, CutLine::Lists::WorkspaceNodes);
        std::optional<Snapshot> snapshot;
        const std::optional<QByteArrayView> id = walkReply(cut, [&](od::value &value) {
            snapshot = SnapshotReader(cut).snapshot(value);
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
        CutLine cut(line, CutLine::Lists::None);
        const auto readResult = [&](od::value &result) {
            members(result, cut.end(), [&](QByteArrayView key, od::value &value, const char *) {
                const char *start = token(value).data();
                const char *end = cut.skipped(value, 1);
                if (key == "delta") {
                    if (out)
                        unsure();
                    out = QByteArray(start, end - start);
                }
            });
        };
        if (!walkReply(cut, readResult))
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

// Where a workspace's "nodes" list ends (its closing bracket) and its "nodesNext" member lies,
// found in one walk of a "snapshot" reply line. The nodes themselves are left to read(), which
// reads every byte of the joined line.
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
    try {
        CutLine cut(line, CutLine::Lists::WorkspaceNodes);
        const auto readResult = [&](od::value &result) {
            members(result, cut.end(), [&](QByteArrayView key, od::value &value, const char *) {
                if (key != "hollets") {
                    skip(value, 1, cut.end());
                    return;
                }
                qsizetype index = 0;
                elements(value, [&](od::value hollet) {
                    Continued found;
                    found.index = index++;
                    bool nodes = false;
                    const char *open = cut.inLine(token(hollet).data());
                    members(hollet, cut.end(), [&](QByteArrayView member, od::value &v,
                                                   const char *start) {
                        if (member == "nodes") {
                            if (nodes || kindOf(v) != '[')
                                unsure();
                            nodes = true;
                            const CutLine::List &list = cut.claim(v);
                            found.nodesClose = list.close;
                            found.nodesEmpty = list.count() == 0;
                        } else if (member == "nodesNext") {
                            if (found.nextFrom || kindOf(v) != '"')
                                unsure();
                            const QByteArrayView raw = stringBytes(v);
                            found.token = textFrom(checkedText(raw));
                            const char *const from = cut.inLine(start);
                            const char *const to = cut.inLine(raw.data() + raw.size()) + 1;
                            // The member goes with the comma before it, or the one after it when
                            // it comes first.
                            const char *comma = from;
                            while (comma > open && isSpace(comma[-1]))
                                --comma;
                            if (comma > open && comma[-1] == ',') {
                                found.nextFrom = comma - 1;
                                found.nextTo = to;
                            } else {
                                found.nextFrom = from;
                                const char *after = to;
                                const char *const e = line.data() + line.size();
                                while (after < e && isSpace(*after))
                                    ++after;
                                found.nextTo = after < e && *after == ',' ? after + 1 : to;
                            }
                        } else {
                            skip(v, 3, cut.end());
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
        if (!walkReply(cut, readResult))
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
        CutLine cut(line, CutLine::Lists::SliceNodes);
        const auto readResult = [&](od::value &result) {
            NodeSlice slice;
            bool nodes = false;
            bool next = false;
            members(result, cut.end(), [&](QByteArrayView key, od::value &value, const char *) {
                if (key == "nodes") {
                    if (nodes || kindOf(value) != '[')
                        unsure();
                    nodes = true;
                    // Its nodes are left to read(), which reads every byte of the joined line.
                    const CutLine::List &list = cut.claim(value);
                    const char *begin = list.open + 1;
                    const char *end = list.close;
                    while (begin < end && isSpace(*begin))
                        ++begin;
                    while (end > begin && isSpace(end[-1]))
                        --end;
                    slice.nodes = QByteArrayView(begin, end - begin);
                } else if (key == "next") {
                    if (next)
                        unsure();
                    next = true;
                    if (!isNull(value)) {
                        if (kindOf(value) != '"')
                            unsure();
                        slice.next = textFrom(checkedText(stringBytes(value)));
                    }
                } else {
                    skip(value, 1, cut.end());
                }
            });
            if (!nodes)
                unsure();
            out = std::move(slice);
        };
        if (!walkReply(cut, readResult))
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

#pragma once

// Strict JSON (RFC 8259) walked straight over a reply line's bytes, shared by the snapshot line's
// readers (snapshotline.cpp, snapshotdelta.cpp, snapshotslices.cpp), with the large-page hint for
// the blocks they fill. The walk throws Unsure wherever a JSON document might read the bytes
// otherwise. All inline: it is the start's hot path.

#include <QByteArrayView>
#include <QChar>
#include <QString>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace StrictJson {

// Thrown where the direct reader is not sure of what the old way would make of the bytes; the
// line is then read the old way.
struct Unsure
{};

[[noreturn]] inline void unsure()
{
    throw Unsure{};
}

// Deeper values are left to the old way, which has its own limit.
inline constexpr int deepest = 64;

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    unsure();
}

inline char16_t hex4(const char *s)
{
    return char16_t(hexDigit(s[0]) << 12 | hexDigit(s[1]) << 8 | hexDigit(s[2]) << 4 |
                    hexDigit(s[3]));
}

// Noncharacters are valid text, but left to the old way rather than relying on both readers
// keeping them alike.
inline bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The length of the UTF-8 sequence at s, strictly valid (no overlong forms, no surrogates, at
// most U+10FFFF). Noncharacters are left to the old way unless taken.
template <bool takeNoncharacters = false>
inline int utf8Length(const unsigned char *s, const unsigned char *end)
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
        if (!takeNoncharacters && isNoncharacter((char32_t(c & 0x0F) << 12) | b1 << 6 | b2))
            unsure();
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const char32_t b1 = continuation(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF);
        const char32_t b2 = continuation(2, 0x80, 0xBF);
        const char32_t b3 = continuation(3, 0x80, 0xBF);
        if (!takeNoncharacters &&
            isNoncharacter((char32_t(c & 0x07) << 18) | b1 << 12 | b2 << 6 | b3))
            unsure();
        return 4;
    }
    unsure();
}

// Text with escapes, already checked by Reader::stringBytes.
inline QString unescaped(QByteArrayView raw)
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

// After the four hex digits of a \u escape at digits, and the escape of the low surrogate that
// must follow a high one. Half a surrogate pair is not text: the core never sends it.
inline const char *afterUnicodeEscape(const char *digits, const char *e)
{
    const char16_t unit = hex4(digits);
    const char *after = digits + 4;
    if (!QChar::isSurrogate(unit))
        return after;
    if (QChar::isLowSurrogate(unit) || e - after < 6 || after[0] != '\\' || after[1] != 'u' ||
        !QChar::isLowSurrogate(hex4(after + 2)))
        unsure();
    return after + 6;
}

// After the escape whose letter is at p (the byte after its backslash).
inline const char *afterEscape(const char *p, const char *e)
{
    switch (*p) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return p + 1;
    case 'u':
        if (e - p < 5)
            unsure();
        return afterUnicodeEscape(p + 1, e);
    default: unsure();
    }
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
                p = afterEscape(p, e);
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
inline const char *closingQuote(const char *from, const char *e)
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

// The closing bracket of the array or object at p, found by its brackets and quotes alone (none
// when the bytes end first), and, when asked, the place of each comma between its elements. It
// checks nothing: what it marks is then read strictly up to the very comma or bracket found here,
// so a wrong mark fails that reading.
inline const char *closingBracket(const char *p, const char *e,
                                  std::vector<const char *> *commas = nullptr)
{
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
            if (commas && depth == 1)
                commas->push_back(p);
            break;
        default: break;
        }
    }
    return nullptr;
}

// Asks for large pages under a large block about to be filled: tens of megabytes of records
// touched page by page take a fault per 4 KB, which in a virtual machine costs more than the
// reading itself. The block is filled whole, so large pages hold no more memory than small ones.
inline void fillsWholeSoon(const void *block, qsizetype bytes)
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

// Whether the bytes are one JSON text (RFC 8259) that is well-formed text: strictly valid UTF-8,
// and a surrogate escaped only as one of a pair, as the core checks the text it takes. The core
// sends nothing else, so a line that isn't is refused rather than read by a JSON document, which
// takes unknown escapes ("\q" as "q"), raw control characters and lone surrogates alike.
// U+0000 and noncharacters are text and pass; so does nesting as deep as a JSON document allows.
class Checker
{
public:
    static bool wellFormed(QByteArrayView text)
    {
        Checker c(text.data(), text.data() + text.size());
        try {
            c.space();
            c.value(0);
            c.space();
            return c.p == c.e;
        } catch (const Unsure &) {
            return false;
        }
    }

private:
    Checker(const char *begin, const char *end) : p(begin), e(end) {}

    // QJsonDocument's own limit.
    static constexpr int deepest = 1024;

    const char *p;
    const char *e;

    void space()
    {
        while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    void expect(char c)
    {
        space();
        if (p >= e || *p != c)
            unsure();
        ++p;
    }
    bool take(char c)
    {
        space();
        if (p >= e || *p != c)
            return false;
        ++p;
        return true;
    }
    void word(const char *w, qsizetype length)
    {
        if (e - p < length || std::memcmp(p, w, size_t(length)) != 0)
            unsure();
        p += length;
    }
    void digits()
    {
        const char *start = p;
        while (p < e && isDigit(*p))
            ++p;
        if (p == start)
            unsure();
    }
    void number()
    {
        if (p < e && *p == '-')
            ++p;
        if (p < e && *p == '0')
            ++p;
        else
            digits();
        if (p < e && *p == '.') {
            ++p;
            digits();
        }
        if (p < e && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < e && (*p == '+' || *p == '-'))
                ++p;
            digits();
        }
    }
    void string()
    {
        // The bytes of text that need no look: printable ASCII but the quote and the backslash.
        static constexpr auto plain = [] {
            std::array<bool, 256> out{};
            for (int c = 0x20; c < 0x80; ++c)
                out[size_t(c)] = c != '"' && c != '\\';
            return out;
        }();
        ++p;
        for (;;) {
            while (p < e && plain[static_cast<unsigned char>(*p)])
                ++p;
            if (p >= e)
                unsure();
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return;
            }
            if (c == '\\') {
                if (++p >= e)
                    unsure();
                p = afterEscape(p, e);
            } else if (c < 0x80) {
                unsure(); // a control character
            } else {
                p += utf8Length<true>(reinterpret_cast<const unsigned char *>(p),
                                      reinterpret_cast<const unsigned char *>(e));
            }
        }
    }
    void value(int depth)
    {
        space();
        if (p >= e)
            unsure();
        switch (*p) {
        case '{':
            if (depth >= deepest)
                unsure();
            ++p;
            if (take('}'))
                return;
            do {
                space();
                if (p >= e || *p != '"')
                    unsure();
                string();
                expect(':');
                value(depth + 1);
            } while (take(','));
            expect('}');
            return;
        case '[':
            if (depth >= deepest)
                unsure();
            ++p;
            if (take(']'))
                return;
            do {
                value(depth + 1);
            } while (take(','));
            expect(']');
            return;
        case '"': string(); return;
        case 't': word("true", 4); return;
        case 'f': word("false", 5); return;
        case 'n': word("null", 4); return;
        default: number(); return;
        }
    }
};

inline bool wellFormed(QByteArrayView text)
{
    return Checker::wellFormed(text);
}

// The walk every reader of a reply line shares: one object with an "id" in plain text, one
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

} // namespace StrictJson

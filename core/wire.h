#pragma once

// Strict decoding of wire records. Every record has
//     static Record decode(const QJsonValue &value);
// built from a table of its fields (Wire::decodeFields with WIRE_FIELD), or from Wire::object,
// Wire::required and Wire::optional. Both apply the same rules: keys a record does not name are
// ignored; an optional field may be missing or null; there are no defaults: a missing, null or
// mistyped required field fails the whole record, and every list and record around it, with a
// DecodingError naming where it is ("hollets[0].nodes[12].position").

#include "core/holleterror.h"
#include "core/seldom.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

class WireDecodingError : public DecodingError
{
public:
    WireDecodingError(QString path, QString problem)
        : DecodingError(compose(path, problem)), m_path(std::move(path)),
          m_problem(std::move(problem))
    {
    }
    const QString &path() const { return m_path; }
    const QString &problem() const { return m_problem; }
    // The same error one level further out: "key" or "[3]" is put in front of the path.
    WireDecodingError within(const QString &step) const
    {
        QString path = step;
        if (!m_path.isEmpty())
            path += m_path.startsWith(u'[') ? m_path : u'.' + m_path;
        return WireDecodingError(path, m_problem);
    }

private:
    static QString compose(const QString &path, const QString &problem)
    {
        if (path.isEmpty())
            return QStringLiteral("The core’s reply couldn’t be read: it %1.").arg(problem);
        return QStringLiteral("The core’s reply couldn’t be read: “%1” %2.").arg(path, problem);
    }
    QString m_path;
    QString m_problem;
};

namespace Wire {

template <class T>
struct Value;

template <class T>
concept Record = requires(const QJsonValue &v) {
    { T::decode(v) } -> std::same_as<T>;
};

// Values are read either as QJsonValue or, inside records and lists, straight from their container
// as QJsonValueConstRef, which saves a copy per field.
template <class V>
concept JsonValue = std::same_as<V, QJsonValue> || std::same_as<V, QJsonValueConstRef>;

template <JsonValue V>
QString typeName(const V &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("text");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("missing");
}

template <JsonValue V>
[[noreturn]] void mismatch(const char *expected, const V &v)
{
    throw WireDecodingError(QString(), QStringLiteral("is %1, not %2")
                                           .arg(typeName(v), QString::fromLatin1(expected)));
}

template <>
struct Value<QString>
{
    template <JsonValue V>
    static QString decode(const V &v)
    {
        if (!v.isString())
            mismatch("text", v);
        return v.toString();
    }
};

template <>
struct Value<bool>
{
    template <JsonValue V>
    static bool decode(const V &v)
    {
        if (!v.isBool())
            mismatch("a boolean", v);
        return v.toBool();
    }
};

template <>
struct Value<double>
{
    template <JsonValue V>
    static double decode(const V &v)
    {
        if (!v.isDouble())
            mismatch("a number", v);
        return v.toDouble();
    }
};

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Value<T>
{
    template <JsonValue V>
    static T decode(const V &v)
    {
        if (!v.isDouble())
            mismatch("an integer", v);
        // 7.0 is the integer 7; 7.5 is not an integer.
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::trunc(d))
            mismatch("an integer", v);
        // The exact value: the parser keeps whole numbers as 64-bit integers when they fit, and
        // toInteger() refuses a double outside the range (the two defaults tell that apart).
        const qint64 whole = v.toInteger(0);
        if (whole != v.toInteger(1) || !std::in_range<T>(whole))
            mismatch("an integer", v);
        return T(whole);
    }
};

template <>
struct Value<QJsonValue>
{
    template <JsonValue V>
    static QJsonValue decode(const V &v)
    {
        return QJsonValue(v);
    }
};

template <>
struct Value<QJsonObject>
{
    template <JsonValue V>
    static QJsonObject decode(const V &v)
    {
        if (!v.isObject())
            mismatch("an object", v);
        return v.toObject();
    }
};

template <>
struct Value<QJsonArray>
{
    template <JsonValue V>
    static QJsonArray decode(const V &v)
    {
        if (!v.isArray())
            mismatch("a list", v);
        return v.toArray();
    }
};

template <class T>
struct Value<std::optional<T>>
{
    template <JsonValue V>
    static std::optional<T> decode(const V &v)
    {
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        return Value<T>::decode(v);
    }
};

template <class T>
struct Value<Seldom<T>>
{
    template <JsonValue V>
    static Seldom<T> decode(const V &v)
    {
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        return Value<T>::decode(v);
    }
};

template <class T>
struct Value<QList<T>>
{
    template <JsonValue V>
    static QList<T> decode(const V &v)
    {
        if (!v.isArray())
            mismatch("a list", v);
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        qsizetype i = 0;
        for (auto it = array.constBegin(), end = array.constEnd(); it != end; ++it, ++i) {
            try {
                out.append(Value<T>::decode(*it));
            } catch (const WireDecodingError &e) {
                throw e.within(QStringLiteral("[%1]").arg(i));
            }
        }
        return out;
    }
};

template <Record T>
struct Value<T>
{
    template <JsonValue V>
    static T decode(const V &v)
    {
        if constexpr (std::is_same_v<V, QJsonValue>)
            return T::decode(v);
        else
            return T::decode(QJsonValue(v));
    }
};

// Decodes a whole value (a reply's result) as T.
template <class T>
T decode(const QJsonValue &v)
{
    return Value<T>::decode(v);
}

// The object a record is read from.
inline QJsonObject object(const QJsonValue &v)
{
    return Value<QJsonObject>::decode(v);
}

// A field that must be present and not null.
template <class T>
T required(const QJsonObject &o, QStringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        throw WireDecodingError(key.toString(), QStringLiteral("is missing"));
    try {
        if (it->isNull())
            throw WireDecodingError(QString(), QStringLiteral("is null"));
        return Value<T>::decode(*it);
    } catch (const WireDecodingError &e) {
        throw e.within(key.toString());
    }
}

// A field that may be absent or null; both read as none.
template <class T>
std::optional<T> optional(const QJsonObject &o, QStringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull())
        return std::nullopt;
    try {
        return Value<T>::decode(*it);
    } catch (const WireDecodingError &e) {
        throw e.within(key.toString());
    }
}

// Records with more than a few fields describe them as a table and are read in one pass over the
// object's keys, which is much cheaper than one lookup per field for the thousands of nodes of a
// snapshot. The rules are those of required() and optional(): a field whose member is a
// std::optional may be missing or null; any other must be present and not null.
template <class R>
struct Field
{
    QStringView key;
    bool required;
    void (*read)(R &record, const QJsonValueConstRef &value);
};

template <class M>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*>
{
    using Record = R;
    using Type = T;
};

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool isOptional<Seldom<T>> = true;

template <auto Member>
constexpr Field<typename MemberTraits<decltype(Member)>::Record> field(QStringView key)
{
    using R = typename MemberTraits<decltype(Member)>::Record;
    using T = typename MemberTraits<decltype(Member)>::Type;
    return {key, !isOptional<T>, [](R &record, const QJsonValueConstRef &value) {
                record.*Member = Value<T>::decode(value);
            }};
}

// The member's name is its JSON key: no record renames a key.
#define WIRE_FIELD(Record, member) Wire::field<&Record::member>(u"" #member)

// A record's decode(), read through the table of the members named, each once:
//     WIRE_DECODE(Document, id, body, revision)
#define WIRE_DECODE(Record, ...)                                                                  \
    Record Record::decode(const QJsonValue &value)                                                \
    {                                                                                             \
        static constexpr std::array fields{WIRE_FIELDS_(Record, __VA_ARGS__)};                    \
        return Wire::decodeFields(value, fields);                                                 \
    }
// WIRE_FIELD of each member in turn (up to 64 members).
#define WIRE_FIELDS_(Record, ...) __VA_OPT__(WIRE_EXPAND_(WIRE_FIELDS_STEP_(Record, __VA_ARGS__)))
#define WIRE_FIELDS_STEP_(Record, member, ...)                                                    \
    WIRE_FIELD(Record, member), __VA_OPT__(WIRE_FIELDS_AGAIN_ WIRE_PARENS_(Record, __VA_ARGS__))
#define WIRE_FIELDS_AGAIN_() WIRE_FIELDS_STEP_
#define WIRE_PARENS_ ()
#define WIRE_EXPAND_(...) WIRE_EXPAND3_(WIRE_EXPAND3_(WIRE_EXPAND3_(WIRE_EXPAND3_(__VA_ARGS__))))
#define WIRE_EXPAND3_(...) WIRE_EXPAND2_(WIRE_EXPAND2_(WIRE_EXPAND2_(WIRE_EXPAND2_(__VA_ARGS__))))
#define WIRE_EXPAND2_(...) WIRE_EXPAND1_(WIRE_EXPAND1_(WIRE_EXPAND1_(WIRE_EXPAND1_(__VA_ARGS__))))
#define WIRE_EXPAND1_(...) __VA_ARGS__

template <class R, std::size_t N>
R decodeFields(const QJsonValue &value, const std::array<Field<R>, N> &fields)
{
    static_assert(N <= 64);
    const QJsonObject o = object(value);
    R record{};
    quint64 seen = 0;
    // Each key is tried first against the field after the last match: cheap when the table
    // lists its fields in the same order as the object's keys, correct in any order.
    std::size_t next = 0;
    for (auto it = o.constBegin(), end = o.constEnd(); it != end; ++it) {
        const QString key = it.key();
        for (std::size_t step = 0; step < N; ++step) {
            const std::size_t i = (next + step) % N;
            if (fields[i].key != key)
                continue;
            seen |= quint64(1) << i;
            next = i + 1;
            const QJsonValueConstRef v = *it;
            if (v.isNull()) {
                if (fields[i].required)
                    throw WireDecodingError(key, QStringLiteral("is null"));
                break; // an optional field stays absent
            }
            try {
                fields[i].read(record, v);
            } catch (const WireDecodingError &e) {
                throw e.within(key);
            }
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !(seen & (quint64(1) << i)))
            throw WireDecodingError(fields[i].key.toString(), QStringLiteral("is missing"));
    }
    return record;
}

// A flag: an integer the core writes as 0 or 1. Any integer is accepted; readers say what other
// values mean.
using Flag = qint64;

// Standard Base64 (RFC 4648) read strictly: only the 64 letters of the alphabet, the length a
// multiple of 4 and "=" only as the final padding. Line breaks, spaces, the URL alphabet and
// missing padding are refused. Empty text is zero bytes.
std::optional<QByteArray> strictBase64(QStringView text);

} // namespace Wire

// The reply of a command whose result carries nothing the application reads: any value, null
// included.
struct ResultOK
{
    static ResultOK decode(const QJsonValue &) { return {}; }
};

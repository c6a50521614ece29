#include "core/text.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>

namespace {

// Text made only of characters below U+0300 (no combining marks) is already in composed form,
// so two such texts are equivalent exactly when they are equal; the common case skips normalising.
bool belowCombiningMarks(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
}

} // namespace

namespace Text {

bool same(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    if (belowCombiningMarks(a) && belowCombiningMarks(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool same(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

bool same(const QList<QString> &a, const QList<QString> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!same(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

bool same(const std::optional<QList<QString>> &a, const std::optional<QList<QString>> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

QString capitalized(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool wordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        // One code point at a time, so letters outside the BMP change case too.
        const qsizetype length =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        const QString point = text.mid(i, length);
        if (point.at(0).isSpace()) {
            out += point;
            wordStart = true;
        } else if (wordStart) {
            // Title case, not upper case: a digraph such as "ǆ" becomes "ǅ", not "Ǆ".
            const char32_t titled =
                QChar::toTitleCase(length == 2 ? QChar::surrogateToUcs4(point.at(0), point.at(1))
                                               : char32_t(point.at(0).unicode()));
            out += QString::fromUcs4(&titled, 1);
            wordStart = false;
        } else {
            out += point.toLower();
        }
        i += length;
    }
    return out;
}

// The C locale has no numeric collation, so it is replaced by a neutral one.
QCollator titleCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

std::optional<QString> readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
}

} // namespace Text

#include "review/passagehighlights.h"

#include "review/diffline.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextCursor>

#include <vector>

namespace {

// Without the Unicode option \s misses the no-break space and the other Unicode spaces.
const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+|[\\p{L}\\p{M}\\p{N}_]+|[^\\s]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The UTF-8 size of a text, counted without encoding it; stops once past `stop`. An unpaired
// surrogate counts as the three bytes of the replacement character it encodes to.
qsizetype utf8Size(const QString &text, qsizetype stop)
{
    qsizetype bytes = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n && bytes <= stop; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Adjacent tokens with the same mark become one run.
QList<PassageHighlights::Run> runsOf(const QStringList &tokens, const std::vector<bool> &changed)
{
    QList<PassageHighlights::Run> runs;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const bool mark = changed[std::size_t(i)];
        if (!runs.isEmpty() && runs.last().changed == mark)
            runs.last().text += tokens[i];
        else
            runs.append({tokens[i], mark});
    }
    return runs;
}

QList<PassageHighlights::Run> whole(const QString &text)
{
    if (text.isEmpty())
        return {};
    return {{text, true}};
}

} // namespace

QStringList PassageHighlights::tokens(const QString &text)
{
    QStringList out;
    qsizetype at = 0;
    auto it = tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Text the pattern cannot read (an unpaired surrogate) stays a token of its own, so
        // nothing of the input is lost.
        if (match.capturedStart() > at)
            out.append(text.mid(at, match.capturedStart() - at));
        out.append(match.captured());
        at = match.capturedEnd();
    }
    if (at < text.size())
        out.append(text.mid(at));
    return out;
}

PassageHighlights::PassageHighlights(const QString &currentText, const QString &proposedText)
{
    const qsizetype bytes = utf8Size(currentText, byteLimit) + utf8Size(proposedText, byteLimit);
    if (bytes > byteLimit) {
        current = whole(currentText);
        proposed = whole(proposedText);
        return;
    }
    const QStringList before = tokens(currentText);
    const QStringList after = tokens(proposedText);
    if (before.size() + after.size() >= tokenLimit) {
        current = whole(currentText);
        proposed = whole(proposedText);
        return;
    }

    // Equal tokens share one integer, so the edit script compares integers, not texts.
    QHash<QString, int> symbols;
    auto intern = [&symbols](const QStringList &list) {
        std::vector<int> out;
        out.reserve(std::size_t(list.size()));
        for (const QString &token : list) {
            auto found = symbols.constFind(token);
            if (found == symbols.cend())
                found = symbols.insert(token, int(symbols.size()));
            out.push_back(found.value());
        }
        return out;
    };
    const std::vector<int> a = intern(before);
    const std::vector<int> b = intern(after);
    const DiffLine::Script script = DiffLine::script(a, b);
    current = runsOf(before, script.removed);
    proposed = runsOf(after, script.inserted);
}

void PassageHighlights::render(QTextCursor &cursor, const QList<Run> &runs, const QColor &colour)
{
    QTextCharFormat marked;
    QColor fill = colour;
    fill.setAlphaF(float(opacity));
    marked.setBackground(fill);
    for (const Run &run : runs)
        cursor.insertText(run.text, run.changed ? marked : QTextCharFormat());
}

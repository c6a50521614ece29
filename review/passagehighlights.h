#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class QTextCursor;

// The word-level difference between the current passage and the proposed one: each side as runs
// whose texts, joined, give that side back unchanged; a changed run is a word (or a run of
// whitespace, or a sign) that only that side has.
class PassageHighlights
{
public:
    struct Run
    {
        QString text;
        bool changed = false;
        bool operator==(const Run &) const = default;
    };

    // Above these sizes (both texts together) each side is marked as a whole, nothing compared.
    static constexpr qsizetype byteLimit = 16384; // UTF-8 bytes; a sum of exactly this is compared
    static constexpr qsizetype tokenLimit = 2000; // compared only below this many tokens
    static constexpr qreal opacity = 0.18;

    PassageHighlights(const QString &current, const QString &proposed);

    QList<Run> current;
    QList<Run> proposed;

    // The tokens of a text in order: runs of whitespace, runs of letters, marks, digits and
    // underscores, single other characters. Joined they give the text back.
    static QStringList tokens(const QString &text);

    // Writes runs at the cursor as plain text; changed runs get the colour at `opacity` behind
    // them, the others no format of their own.
    static void render(QTextCursor &cursor, const QList<Run> &runs, const QColor &colour);
};

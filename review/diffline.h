#pragma once

#include <QList>
#include <QString>

#include <vector>

// One row of a line comparison: the line with its two-character marker ("− ", "+ " or two
// spaces) and its change (-1 removed, 0 unchanged, +1 added). `id` is the row's position.
struct DiffLine
{
    int id = 0;
    QString text;
    int change = 0;

    // The rows comparing two texts split at every "\n"; a single notice row when the two line
    // counts add up to 12,000 or more.
    static QList<DiffLine> lines(const QString &before, const QString &after);

    // A shortest edit script between two sequences of symbols (lines or words interned to
    // integers): which positions of `before` are removed and which of `after` are inserted.
    // Memory grows linearly with the lengths.
    struct Script
    {
        std::vector<bool> removed;
        std::vector<bool> inserted;
    };
    static Script script(const std::vector<int> &before, const std::vector<int> &after);
};

bool operator==(const DiffLine &a, const DiffLine &b);

/*
 * Answers questions about an edit plan without keeping state: which range to visit next, how to
 * label it, which lines to show and how to word its outcome. Range bounds are zero-based with the
 * end excluded, counted separately on the old and proposed sides; labels add one. passage() checks
 * them before reading any line.
 */
#include "review/editreview.h"

#include <QSet>

#include <algorithm>

namespace EditReview {

int firstUndecided(const ReviewEditPlan &plan)
{
    for (qsizetype i = 0; i < plan.choices.size(); ++i) {
        if (!plan.choices[i])
            return int(i);
    }
    return 0;
}

// One pass serves both answers: a hit past index returns at once, while the first earlier hit is
// kept for wrapping round. After a mark at 2, undecided 0 and 3 give 3; undecided 0 and 1 give 0.
std::optional<int> focusAfterMark(const ReviewEditPlan &reply, int index)
{
    std::optional<int> first;
    for (qsizetype i = 0; i < reply.choices.size(); ++i) {
        if (reply.choices[i])
            continue;
        if (i > index)
            return int(i);
        if (!first)
            first = int(i);
    }
    return first;
}

QString location(const ReviewEditRange &range)
{
    if (range.isHeader())
        return range.isGrouped() ? QStringLiteral("Document replacement")
                                 : QStringLiteral("Document title and properties");
    if (range.newStart == range.newEnd)
        return QStringLiteral("Original line ") + QString::number(range.oldStart + 1);
    return QStringLiteral("Line ") + QString::number(range.newStart + 1);
}

std::optional<Decision> decision(const ReviewItem &item, const ReviewEditPlan &plan, int index)
{
    // An explicit choice wins over the proposal's state, so an edit rejected in an applied
    // proposal still reads "Rejected". Undecided edits of a closed proposal count as accepted only
    // when it is "applied".
    std::optional<bool> accepted = plan.choice(index);
    if (!accepted) {
        if (item.state == u"pending")
            return std::nullopt;
        accepted = item.state == u"applied";
    }
    if (!*accepted)
        return Decision{QStringLiteral("Rejected"), QStringLiteral("xmark")};
    const QString kind = item.decision_kind.value_or(QString());
    if (item.state == u"applied" && (kind == u"owner" || kind == u"policy"))
        return Decision{QStringLiteral("Applied"), QStringLiteral("checkmark")};
    return Decision{QStringLiteral("Accepted"), QStringLiteral("checkmark")};
}

QString shown(const QString &line)
{
    if (line.isEmpty())
        return QStringLiteral(" ");
    QString text = line;
    text.replace(QChar(0x0D), QChar(0x240D));
    return text;
}

Passage passage(const ReviewEditPlan &plan, int index, const ReviewTextSnapshot &old,
                const ReviewTextSnapshot &proposed, int above, int below)
{
    Passage out;
    const qsizetype count = plan.ranges.size();
    if (index < 0 || index >= count)
        return out;
    const ReviewEditRange &r = plan.ranges[index];
    const qint64 oldLines = old.lines.size();
    const qint64 newLines = proposed.lines.size();
    const qint64 lower = index > 0 ? std::max<qint64>(plan.ranges[index - 1].oldEnd, 0) : 0;
    const qint64 upper =
        index + 1 < count ? std::min(plan.ranges[index + 1].oldStart, oldLines) : oldLines;
    // Must precede the row building, which indexes both line lists with these bounds. Overlap with
    // a neighbour on the old side also fails.
    const bool fits = 0 <= r.oldStart && r.oldStart <= r.oldEnd && r.oldEnd <= oldLines &&
                      0 <= r.newStart && r.newStart <= r.newEnd && r.newEnd <= newLines &&
                      lower <= r.oldStart && r.oldEnd <= upper;
    if (!fits)
        return out;

    // With oldStart 10, above 3 and a previous range ending at 8, start is max(7, 8) = 8 and
    // moreAbove is false; had that range ended at 5, start would be 7 and moreAbove true.
    const qint64 start = std::max(r.oldStart - above, lower);
    const qint64 end = std::min(r.oldEnd + below, upper);
    out.moreAbove = r.oldStart - above > lower;
    out.moreBelow = r.oldEnd + below < upper;

    auto add = [&](const QString &sign, const QStringList &lines, qint64 from, qint64 to) {
        for (qint64 i = from; i < to; ++i)
            out.rows.append(Row{sign, shown(lines[i])});
    };
    const QString minus(QChar(0x2212));
    const QString plus = QStringLiteral("+");
    const QString context = QStringLiteral(" ");
    add(context, old.lines, start, r.oldStart);
    if (r.isHeader() && old.title != proposed.title) {
        out.rows.append(Row{minus, shown(QStringLiteral("Title: ") + old.title)});
        out.rows.append(Row{plus, shown(QStringLiteral("Title: ") + proposed.title)});
    }
    add(minus, old.lines, r.oldStart, r.oldEnd);
    add(plus, proposed.lines, r.newStart, r.newEnd);
    add(context, old.lines, r.oldEnd, end);
    return out;
}

QString sourceOutcome(const ReviewItem &item)
{
    if (item.state == u"pending")
        return QStringLiteral("Accepting every edit also applies these source changes.");
    // Tested before "rejected", so a partial review gets this wording whatever its closed state.
    if (item.decision_kind.value_or(QString()) == u"partial")
        return QStringLiteral("The partial review kept the previous tracked sources.");
    if (item.state == u"rejected")
        return QStringLiteral("The reviewer rejected these source changes.");
    return QStringLiteral("Applied with the document edits.");
}

QString sourceTitle(const QString &id, const QList<HolletNode> &nodes)
{
    for (const HolletNode &node : nodes) {
        if (node.id == id)
            return node.title;
    }
    return QStringLiteral("Unavailable source");
}

} // namespace EditReview

// The sets serve only membership tests; walking the lists keeps order and repeats. {a, b, b}
// against {a, c} gives removed {b, b} and added {c}; a mere reordering gives neither.
ReviewSourceChanges::ReviewSourceChanges(const QStringList &before, const QStringList &proposed)
{
    const QSet<QString> inBefore(before.cbegin(), before.cend());
    const QSet<QString> inProposed(proposed.cbegin(), proposed.cend());
    for (const QString &id : before) {
        if (!inProposed.contains(id))
            removed.append(id);
    }
    for (const QString &id : proposed) {
        if (!inBefore.contains(id))
            added.append(id);
    }
}

#include "review/diffline.h"

#include <QHash>

#include <algorithm>

namespace {

constexpr qsizetype lineLimit = 12000;

// Myers' difference in linear space: find the middle snake of a box, recurse on the two boxes
// either side of it. Only the two furthest-reaching vectors are kept, never the whole trace.
class Differ
{
public:
    Differ(const std::vector<int> &a, const std::vector<int> &b, std::vector<bool> &removed,
           std::vector<bool> &inserted)
        : m_a(a), m_b(b), m_removed(removed), m_inserted(inserted)
    {
        const std::size_t size = a.size() + b.size() + 3;
        m_forward.resize(2 * size + 1);
        m_backward.resize(2 * size + 1);
        m_offset = static_cast<long>(size);
    }

    void compare(long aLow, long aHigh, long bLow, long bHigh)
    {
        // The two boxes either side of a middle snake hold strictly fewer edits each, so the
        // recursion ends; its depth grows with the logarithm of the edit count.
        while (aLow < aHigh && bLow < bHigh && m_a[aLow] == m_b[bLow]) {
            ++aLow;
            ++bLow;
        }
        while (aLow < aHigh && bLow < bHigh && m_a[aHigh - 1] == m_b[bHigh - 1]) {
            --aHigh;
            --bHigh;
        }
        if (aLow == aHigh) {
            for (long j = bLow; j < bHigh; ++j)
                m_inserted[j] = true;
            return;
        }
        if (bLow == bHigh) {
            for (long i = aLow; i < aHigh; ++i)
                m_removed[i] = true;
            return;
        }
        const Snake snake = middleSnake(aLow, aHigh, bLow, bHigh);
        compare(aLow, snake.x, bLow, snake.y);
        compare(snake.u, aHigh, snake.v, bHigh);
    }

private:
    struct Snake
    {
        long x, y, u, v; // the snake runs from (x, y) to (u, v) in absolute positions
    };

    long &forward(long k) { return m_forward[m_offset + k]; }
    long &backward(long k) { return m_backward[m_offset + k]; }

    // Both searches run until their paths meet; the backward one works on the reversed box, so
    // its diagonal k' faces the forward diagonal delta − k.
    Snake middleSnake(long aLow, long aHigh, long bLow, long bHigh)
    {
        const long n = aHigh - aLow;
        const long m = bHigh - bLow;
        const long delta = n - m;
        const bool odd = (delta & 1) != 0;
        const long maxD = (n + m + 1) / 2;
        forward(1) = 0;
        backward(1) = 0;
        for (long d = 0; d <= maxD; ++d) {
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && forward(k - 1) < forward(k + 1)))
                             ? forward(k + 1)
                             : forward(k - 1) + 1;
                long y = x - k;
                const long x0 = x;
                const long y0 = y;
                while (x < n && y < m && m_a[aLow + x] == m_b[bLow + y]) {
                    ++x;
                    ++y;
                }
                forward(k) = x;
                const long facing = delta - k;
                if (odd && facing >= -(d - 1) && facing <= d - 1 && x + backward(facing) >= n)
                    return {aLow + x0, bLow + y0, aLow + x, bLow + y};
            }
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && backward(k - 1) < backward(k + 1)))
                             ? backward(k + 1)
                             : backward(k - 1) + 1;
                long y = x - k;
                const long x0 = x;
                const long y0 = y;
                while (x < n && y < m && m_a[aHigh - 1 - x] == m_b[bHigh - 1 - y]) {
                    ++x;
                    ++y;
                }
                backward(k) = x;
                const long facing = delta - k;
                if (!odd && facing >= -d && facing <= d && x + forward(facing) >= n)
                    return {aHigh - x, bHigh - y, aHigh - x0, bHigh - y0};
            }
        }
        // Unreachable: the paths meet by d = ⌈(n + m) / 2⌉.
        return {aLow, bLow, aHigh, bHigh};
    }

    const std::vector<int> &m_a;
    const std::vector<int> &m_b;
    std::vector<bool> &m_removed;
    std::vector<bool> &m_inserted;
    std::vector<long> m_forward;
    std::vector<long> m_backward;
    long m_offset = 0;
};

} // namespace

bool operator==(const DiffLine &a, const DiffLine &b)
{
    return a.id == b.id && a.text == b.text && a.change == b.change;
}

DiffLine::Script DiffLine::script(const std::vector<int> &before, const std::vector<int> &after)
{
    Script script;
    script.removed.assign(before.size(), false);
    script.inserted.assign(after.size(), false);

    // A symbol that the other side lacks can never be matched: mark it at once and leave it out
    // of the search, which keeps texts with little in common fast.
    QHash<int, int> inBefore;
    QHash<int, int> inAfter;
    for (int symbol : before)
        ++inBefore[symbol];
    for (int symbol : after)
        ++inAfter[symbol];
    std::vector<int> a;
    std::vector<int> b;
    std::vector<std::size_t> aAt;
    std::vector<std::size_t> bAt;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (inAfter.contains(before[i])) {
            a.push_back(before[i]);
            aAt.push_back(i);
        } else {
            script.removed[i] = true;
        }
    }
    for (std::size_t j = 0; j < after.size(); ++j) {
        if (inBefore.contains(after[j])) {
            b.push_back(after[j]);
            bAt.push_back(j);
        } else {
            script.inserted[j] = true;
        }
    }

    std::vector<bool> removed(a.size(), false);
    std::vector<bool> inserted(b.size(), false);
    Differ(a, b, removed, inserted).compare(0, long(a.size()), 0, long(b.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        if (removed[i])
            script.removed[aAt[i]] = true;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (inserted[j])
            script.inserted[bAt[j]] = true;
    return script;
}

QList<DiffLine> DiffLine::lines(const QString &before, const QString &after)
{
    const QStringList beforeLines = before.split(QLatin1Char('\n'));
    const QStringList afterLines = after.split(QLatin1Char('\n'));
    if (beforeLines.size() + afterLines.size() >= lineLimit)
        return {DiffLine{
            0, QStringLiteral("Select the two versions above to compare this large document."), 0}};

    // Equal lines share one integer, so the search compares integers, not texts.
    QHash<QString, int> symbols;
    auto intern = [&symbols](const QStringList &lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (const QString &line : lines) {
            auto found = symbols.constFind(line);
            if (found == symbols.constEnd())
                found = symbols.insert(line, int(symbols.size()));
            out.push_back(found.value());
        }
        return out;
    };
    const std::vector<int> a = intern(beforeLines);
    const std::vector<int> b = intern(afterLines);
    const Script edits = script(a, b);

    static const QString removedMarker = QString(QChar(0x2212)) + QLatin1Char(' ');
    QList<DiffLine> rows;
    rows.reserve(beforeLines.size() + afterLines.size());
    auto append = [&rows](const QString &marker, const QString &line, int change) {
        rows.append(DiffLine{int(rows.size()), marker + line, change});
    };
    qsizetype j = 0;
    for (qsizetype i = 0;; ++i) {
        while (j < beforeLines.size() && edits.removed[j]) {
            append(removedMarker, beforeLines[j], -1);
            ++j;
        }
        if (i >= afterLines.size())
            break;
        if (edits.inserted[i]) {
            append(QStringLiteral("+ "), afterLines[i], +1);
        } else {
            append(QStringLiteral("  "), afterLines[i], 0);
            ++j;
        }
    }
    return rows;
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// Splits the core's output into lines. Complete lines are handed on as soon as their line feed
// arrives; only the unfinished rest stays buffered, and it is that rest that is held to the
// limit, so a legal large line followed by the start of the next one is never mistaken for an
// oversized line.
class LineBuffer
{
public:
    static constexpr qsizetype defaultLimit = 20'971'520;

    explicit LineBuffer(qsizetype limit = defaultLimit) : m_limit(limit) {}

    // Hands every complete line in chunk (after what was buffered) to onLine, in order. Returns
    // false when the unfinished rest has grown past the limit; from then on the buffer no longer
    // grows and every further chunk is dropped.
    bool feed(QByteArrayView chunk, const std::function<void(QByteArrayView)> &onLine);

    // The line just handed to onLine, as its own bytes: from inside onLine only. When the line is
    // all the buffer holds (a large reply, read in many chunks), the buffer itself is handed over
    // rather than copied: megabytes copied into memory not yet touched cost more than the reading.
    QByteArray take(QByteArrayView line);

    bool overflowed() const { return m_overflowed; }
    qsizetype pendingSize() const { return m_buffer.size(); }
    qsizetype capacity() const { return m_buffer.capacity(); }

    // From this length on, an unfinished line is a long one (a large workspace's snapshot).
    static constexpr qsizetype longLine = 256 * 1024;

private:
    qsizetype m_limit;
    QByteArray m_buffer;
    qsizetype m_lastLongLine = 0;
    bool m_overflowed = false;
    bool m_taken = false; // the buffer went with the line last handed on
};

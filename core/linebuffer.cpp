#include "core/linebuffer.h"

#include <algorithm>

#include <utility>

bool LineBuffer::feed(QByteArrayView chunk, const std::function<void(QByteArrayView)> &onLine)
{
    if (m_overflowed)
        return false;
    // The buffered rest holds no line feed, so the search starts in the new bytes.
    const qsizetype firstNew = m_buffer.size();
    // A long line comes in pieces of the pipe's size. Grown piece by piece, the buffer moves to
    // new memory at each doubling, and every refresh of a large workspace touched about three
    // times its snapshot's size in pages the system had to fault in. The next long line gets room
    // for as much as the last one, plus some, at once (a longer one grows on from there).
    const qsizetype needed = firstNew + chunk.size();
    const qsizetype room = std::min(m_lastLongLine + m_lastLongLine / 8, m_limit + 1);
    if (needed > longLine && needed <= room && m_buffer.capacity() < room)
        m_buffer.reserve(room);
    m_buffer.append(chunk);
    qsizetype start = 0;
    qsizetype searchFrom = firstNew;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', searchFrom);
        if (end < 0)
            break;
        if (end - start >= longLine)
            m_lastLongLine = end - start + 1;
        onLine(QByteArrayView(m_buffer).sliced(start, end - start));
        if (std::exchange(m_taken, false)) {
            // The line ended the buffer: nothing is left.
            start = 0;
            break;
        }
        start = end + 1;
        searchFrom = start;
    }
    if (start > 0)
        m_buffer.remove(0, start);
    if (m_buffer.size() > m_limit) {
        m_overflowed = true;
        return false;
    }
    return true;
}

QByteArray LineBuffer::take(QByteArrayView line)
{
    if (line.data() != m_buffer.constData() || line.size() + 1 != m_buffer.size())
        return line.toByteArray();
    QByteArray whole = std::exchange(m_buffer, QByteArray());
    whole.truncate(line.size());
    m_taken = true;
    return whole;
}

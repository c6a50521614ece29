#include "core/linebuffer.h"

#include <utility>

bool LineBuffer::feed(QByteArrayView chunk, const std::function<void(QByteArrayView)> &onLine)
{
    if (m_overflowed)
        return false;
    // The buffered rest holds no line feed, so the search starts in the new bytes.
    const qsizetype firstNew = m_buffer.size();
    m_buffer.append(chunk);
    qsizetype start = 0;
    qsizetype searchFrom = firstNew;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', searchFrom);
        if (end < 0)
            break;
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

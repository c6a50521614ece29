#include "core/linebuffer.h"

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

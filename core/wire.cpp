/*
 * Gathers 6-bit digits in an accumulator and writes three bytes after every fourth; the padding,
 * counted beforehand, tells how many bytes the last group still yields.
 */
#include "core/wire.h"

namespace Wire {

namespace {

int base64Digit(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

std::optional<QByteArray> strictBase64(QStringView text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // A non-empty size is at least 4 here, so size - 2 is valid; a "=" further forward has no
    // digit value and is refused in the loop.
    if (size > 0 && text.at(size - 1) == u'=')
        padding = (text.at(size - 2) == u'=') ? 2 : 1;

    QByteArray bytes;
    bytes.reserve(size / 4 * 3);
    quint32 bits = 0;
    int count = 0;
    for (qsizetype i = 0; i < size - padding; ++i) {
        const int digit = base64Digit(text.at(i).unicode());
        if (digit < 0)
            return std::nullopt;
        bits = (bits << 6) | quint32(digit);
        if (++count == 4) {
            bytes.append(char(bits >> 16));
            bytes.append(char(bits >> 8));
            bytes.append(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // The last group: 2 letters carry one byte, 3 letters two.
    if (padding == 2) {
        // "TQ==" leaves digits 19 and 16: bits is 1232, and dropping its 4 low bits gives 77, "M".
        bytes.append(char(bits >> 4));
    } else if (padding == 1) {
        bytes.append(char(bits >> 10));
        bytes.append(char(bits >> 2));
    }
    return bytes;
}

} // namespace Wire

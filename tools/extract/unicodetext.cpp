/*
 * Cleans and measures UTF-8 text with ICU: one function folds ligatures and composes to NFC, one
 * strips white space at both ends, one counts letters and numbers up to a limit. They work
 * independently of each other and share only the small character tests above them. Offsets are
 * 32-bit, so a text must stay below 2 GiB.
 */
#include "unicodetext.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/bytestream.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace extract {

namespace {

const char16_t *ligatureLetters(char16_t c)
{
    switch (c) {
    case u'\uFB00':
        return u"ff";
    case u'\uFB01':
        return u"fi";
    case u'\uFB02':
        return u"fl";
    case u'\uFB03':
        return u"ffi";
    case u'\uFB04':
        return u"ffl";
    case u'\uFB05':
    case u'\uFB06':
        return u"st";
    default:
        return nullptr;
    }
}

// Tab to carriage return and U+0085 are control characters, which the separator categories miss,
// so they are tested by value. The no-break space U+00A0 is a separator and gets trimmed; the
// zero-width space U+200B is a format character and stays.
bool isTrimmed(UChar32 c)
{
    if (c >= 0x09 && c <= 0x0D)
        return true;
    if (c == 0x85)
        return true;
    const auto category = U_MASK(u_charType(c));
    return (category & (U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

} // namespace

std::string normalizeEmbeddedText(std::string_view utf8)
{
    // The ligatures U+FB00…U+FB06 are EF AC 80…86 in UTF-8.
    std::string folded;
    // Folding never lengthens the text: three bytes become two or three letters.
    folded.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // The bytes EF AC 81 give 0xFB00 + 1, which is U+FB01, and become "fi". The range check
        // keeps the lookup from returning null, and a sequence cut off at the end is copied as it
        // stands.
        if (utf8[i] == '\xEF' && i + 2 < utf8.size() && utf8[i + 1] == '\xAC'
            && static_cast<unsigned char>(utf8[i + 2]) >= 0x80
            && static_cast<unsigned char>(utf8[i + 2]) <= 0x86) {
            const char16_t *letters = ligatureLetters(char16_t(0xFB00 + (utf8[i + 2] & 0x0f)));
            for (; *letters; ++letters)
                folded += char(*letters);
            i += 2;
        } else {
            folded += utf8[i];
        }
    }
    // Ill-formed input goes through UTF-16 first, which replaces what cannot be read.
    const bool wellFormed = [&] {
        const auto *bytes = reinterpret_cast<const uint8_t *>(folded.data());
        const int32_t length = int32_t(folded.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            if (c < 0)
                return false;
        }
        return true;
    }();
    if (!wellFormed) {
        const icu::UnicodeString replaced = icu::UnicodeString::fromUTF8(folded);
        // toUTF8String appends, so the old bytes must go first.
        folded.clear();
        replaced.toUTF8String(folded);
    }

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("NFC unavailable");
    if (nfc->isNormalizedUTF8(folded, status) && U_SUCCESS(status))
        return folded;
    // ICU functions return at once when handed a failed status, so a failure of the quick check
    // must not carry over.
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, int32_t(folded.size()));
    nfc->normalizeUTF8(0, folded, sink, nullptr, status);
    if (U_FAILURE(status))
        throw std::runtime_error("NFC failed");
    return out;
}

// Moves in from both ends by whole code points. For the bytes C2 A0 20 61 20, start stops at 3 and
// end at 4, leaving "a". An ill-formed byte ends the trimming and is kept; a text of nothing but
// white space comes back empty.
std::string trimWhitespace(std::string_view utf8)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const int32_t length = int32_t(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isTrimmed(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isTrimmed(c))
            break;
        end = previous;
    }
    return std::string(utf8.substr(std::size_t(start), std::size_t(end - start)));
}

// Counts grapheme clusters, judged by their first code point: "e" followed by a combining accent
// is one. The count stops at limit, so a result equal to limit means at least that many.
int countLettersAndNumbers(std::string_view utf8, int limit)
{
    if (limit <= 0)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    // Made once: building the rules is far dearer than using them.
    static const std::unique_ptr<icu::BreakIterator> prototype(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!prototype || U_FAILURE(status))
        throw std::runtime_error("grapheme breaking unavailable");
    // An iterator carries its text and position, so each call works on its own clone and leaves
    // the shared prototype untouched.
    const std::unique_ptr<icu::BreakIterator> clusters(prototype->clone());
    UText *text = utext_openUTF8(nullptr, utf8.data(), int64_t(utf8.size()), &status);
    if (U_FAILURE(status))
        throw std::runtime_error("text unavailable");
    clusters->setText(text, status);
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    int count = 0;
    // Break positions of a UTF-8 UText are byte offsets.
    for (int32_t start = clusters->first(); start != icu::BreakIterator::DONE && count < limit;
         start = clusters->next()) {
        // The last boundary is the end of the text, where no cluster starts; an empty text stops
        // here at once.
        if (std::size_t(start) >= utf8.size())
            break;
        UChar32 first;
        U8_GET(bytes, 0, start, int32_t(utf8.size()), first);
        // The numeric type covers more than decimal digits: "a1 ½" counts 3.
        if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC)
            || u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            ++count;
    }
    utext_close(text);
    return count;
}

} // namespace extract

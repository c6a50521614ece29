#pragma once

#include <string>
#include <string_view>

namespace extract {

// A page's embedded text made comparable: the Latin ligatures (U+FB00…U+FB06, such as "ﬂ")
// become their letters, then the text is normalised to NFC. Invalid UTF-8 becomes U+FFFD.
std::string normalizeEmbeddedText(std::string_view utf8);

// Removes white space and line breaks (Unicode Z*, U+0009…U+000D, U+0085) at both ends.
std::string trimWhitespace(std::string_view utf8);

// The number of user-perceived characters (extended grapheme clusters) whose first code point
// is alphabetic or has a numeric type; counting stops once it reaches limit.
int countLettersAndNumbers(std::string_view utf8, int limit = 0x7fffffff);

} // namespace extract

#pragma once

#include <QUrl>

#include <optional>

namespace HolletMarkdown {

// The URL when its scheme may be followed (http, https, mailto, hollet in any case), else none.
std::optional<QUrl> destination(const QUrl &url);

} // namespace HolletMarkdown

#include "holletmarkdown.h"

namespace HolletMarkdown {

std::optional<QUrl> destination(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto") || scheme == QLatin1String("hollet"))
        return url;
    return std::nullopt;
}

} // namespace HolletMarkdown

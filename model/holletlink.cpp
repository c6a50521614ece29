#include "model/holletlink.h"

#include <QRegularExpression>

namespace {

// Exactly 8-4-4-4-12 hexadecimal digits: no braces, no "urn:uuid:", nothing around it.
std::optional<QString> uuidText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return text.toLower();
}

} // namespace

std::optional<HolletLink> HolletLink::parse(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    // QUrl keeps the scheme lower-cased, so a scheme in capitals compares equal.
    if (url.scheme().toLower() != QLatin1String("hollet"))
        return std::nullopt;
    // An empty user ("@host") leaves userName() null; the authority still shows it.
    if (!url.userName().isNull() || !url.password().isNull() ||
        url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    if (url.port() != -1)
        return std::nullopt;
    if (url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const std::optional<QString> hollet = uuidText(url.host(QUrl::FullyEncoded));
    if (!hollet)
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/'))
        return std::nullopt;
    const std::optional<QString> document = uuidText(path.mid(1));
    if (!document)
        return std::nullopt;
    return HolletLink{*hollet, *document};
}

QString HolletLink::markdown(const QString &title, const QString &holletID,
                             const QString &documentID)
{
    // Backslashes first, so that the escapes added for the brackets stay single.
    QString escaped = title;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'[', QStringLiteral("\\["));
    escaped.replace(u']', QStringLiteral("\\]"));
    escaped.replace(u'\n', u' ');
    escaped.replace(u'\r', u' ');
    return u'[' + escaped + QStringLiteral("](hollet://") + holletID + u'/' + documentID + u')';
}

#include "documenttabs.h"

#include "wire.h"

#include <QJsonArray>

void DocumentTabs::open(const QString &id, bool keep)
{
    if (!ids.contains(id)) {
        const qsizetype previewAt = preview ? ids.indexOf(*preview) : -1;
        if (!keep && previewAt >= 0) {
            ids[previewAt] = id;
            preview = id;
        } else {
            ids.append(id);
            if (!keep)
                preview = id;
        }
    }
    if (keep && preview == id)
        preview.reset();
}

DocumentTabs DocumentTabs::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<QList<QString>>(o, QStringLiteral("ids")),
            Wire::optional<QString>(o, QStringLiteral("preview"))};
}

QJsonObject DocumentTabs::toJson() const
{
    QJsonObject o{{QStringLiteral("ids"), QJsonArray::fromStringList(ids)}};
    if (preview)
        o.insert(QStringLiteral("preview"), *preview);
    return o;
}

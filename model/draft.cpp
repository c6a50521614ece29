#include "draft.h"

#include "wire.h"

Draft Draft::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<QString>(o, QStringLiteral("body")),
            Wire::required<qint64>(o, QStringLiteral("baseRevision")),
            Wire::optional<QString>(o, QStringLiteral("holletID"))};
}

QJsonObject Draft::toJson() const
{
    QJsonObject o{{QStringLiteral("body"), body},
                  {QStringLiteral("baseRevision"), baseRevision}};
    if (holletID)
        o.insert(QStringLiteral("holletID"), *holletID);
    return o;
}

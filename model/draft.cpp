#include "model/draft.h"

#include "core/text.h"
#include "core/wire.h"

Draft Draft::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<QString>(o, QStringLiteral("body")),
            Wire::required<qint64>(o, QStringLiteral("baseRevision")),
            Wire::optional<QString>(o, QStringLiteral("holletID"))};
}

QJsonObject Draft::toJson() const
{
    QJsonObject o{{QStringLiteral("body"), body}, {QStringLiteral("baseRevision"), baseRevision}};
    if (holletID)
        o.insert(QStringLiteral("holletID"), *holletID);
    return o;
}

bool operator==(const Draft &a, const Draft &b)
{
    return a.baseRevision == b.baseRevision && Text::same(a.body, b.body) &&
           Text::same(a.holletID, b.holletID);
}

PropertyDraft PropertyDraft::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<DocumentProperties>(o, QStringLiteral("values")),
            Wire::required<DocumentProperties>(o, QStringLiteral("baseline")),
            Wire::required<QString>(o, QStringLiteral("holletID"))};
}

QJsonObject PropertyDraft::toJson() const
{
    return {{QStringLiteral("values"), values.encode()},
            {QStringLiteral("baseline"), baseline.encode()},
            {QStringLiteral("holletID"), holletID}};
}

bool operator==(const PropertyDraft &a, const PropertyDraft &b)
{
    return a.values == b.values && a.baseline == b.baseline && Text::same(a.holletID, b.holletID);
}

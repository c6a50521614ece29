#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// An unsaved page body, as the model keeps it and writes it to the drafts recovery file.
struct Draft
{
    QString body;
    qint64 baseRevision = 0;
    // Every draft made by the editor carries it; only an older recovery file lacks it.
    std::optional<QString> holletID;

    // Throws DecodingError when "body" or "baseRevision" is missing or mistyped.
    static Draft decode(const QJsonValue &value);
    // "holletID" is left out when there is none.
    QJsonObject toJson() const;

    bool operator==(const Draft &) const = default;
};

#pragma once

#include "core/records.h"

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

    // Canonically equivalent texts are equal.
    friend bool operator==(const Draft &a, const Draft &b);
};

// Unsaved page properties: what the user typed, and the saved properties the edit started from.
struct PropertyDraft
{
    DocumentProperties values;
    DocumentProperties baseline;
    QString holletID;

    // All three keys required.
    static PropertyDraft decode(const QJsonValue &value);
    QJsonObject toJson() const;

    // Field by field, with the properties' own equality.
    friend bool operator==(const PropertyDraft &a, const PropertyDraft &b);
};

#pragma once

#include "core/records.h"
#include "core/wire.h"

// The reply of "workflow.apply" for a properties change: the properties as the core stored them.
struct SavedProperties
{
    DocumentProperties properties;

    static SavedProperties decode(const QJsonValue &value)
    {
        const QJsonObject o = Wire::object(value);
        return {Wire::required<DocumentProperties>(o, QStringLiteral("properties"))};
    }
};

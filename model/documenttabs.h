#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>

// The open tabs of one workspace: page ids left to right, and the one tab that is still a
// preview, which the next page opened without keeping replaces.
struct DocumentTabs
{
    QStringList ids;
    std::optional<QString> preview;

    // Records a page as opened. keep makes it a kept tab (and a preview of it kept); otherwise a
    // page not yet open takes the preview's place, or is appended as the new preview.
    void open(const QString &id, bool keep);

    // "ids" is required; "preview" may be missing or null.
    static DocumentTabs decode(const QJsonValue &value);
    // "preview" is left out when there is none.
    QJsonObject toJson() const;

    // Field by field; canonically equivalent ids are equal.
    friend bool operator==(const DocumentTabs &a, const DocumentTabs &b);
};

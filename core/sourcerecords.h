#pragma once

// What the properties bar and the sources sheet read of the core: a page's further properties,
// the sources chosen for it and the documents offered as sources.

#include "core/reviewrecords.h"
#include "core/wire.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The reply of "properties.details". An entry without "key" or "value" fails the whole reply.
struct PropertyDetails
{
    struct Entry
    {
        QString key;
        QString value;

        static Entry decode(const QJsonValue &value);
        bool operator==(const Entry &) const = default;
    };

    std::optional<QString> error; // a sentence about the page's properties
    QList<Entry> other;           // in the core's order

    static PropertyDetails decode(const QJsonValue &value);
    bool operator==(const PropertyDetails &) const = default;
};

// One entry the sources sheet can browse or choose. Every key is required.
struct SourceCandidate
{
    QString id;
    QString title;
    QString kind;   // "page", "note" and "source" can be chosen
    QString status; // "missing": the original file is unavailable
    bool hasChildren = false;

    static SourceCandidate decode(const QJsonValue &value);
    bool operator==(const SourceCandidate &) const = default;
};

// The reply of "sources.candidates"; no next_offset: the last page.
struct SourceCandidates
{
    QList<SourceCandidate> items;
    std::optional<qint64> next_offset;

    static SourceCandidates decode(const QJsonValue &value);
};

// One tracked source of a page.
struct SourceState
{
    QString document_id;
    QString title;
    QString status; // "checked": up to date
    std::optional<SourceEvidence> current;
    std::optional<SourceEvidence> baseline;
    std::optional<QString> checked_at;
    std::optional<QString> checked_by;

    static SourceState decode(const QJsonValue &value);
};

// The reply of "sources.status": a page and its tracked sources.
struct SourceStatus
{
    QString document_id;
    std::optional<qint64> revision;
    QString title;
    QString status;
    QList<SourceState> sources;

    static SourceStatus decode(const QJsonValue &value);
};

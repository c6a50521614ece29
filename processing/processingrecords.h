#pragma once

// The records in which the core reports document processing: the queue and its rows, a
// workspace's defaults for later documents, saved results and the extraction document a result
// carries as JSON text. Each decodes strictly (core/wire.h): one bad row fails the whole list with
// the path of the field.

#include "core/wire.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct ProcessingRow
{
    QString id; // node id of the source document
    QString title;
    QString folder;
    QString state;
    QString processor;
    QString actor;
    QString updated_at;
    QString error; // empty when there is none
    std::optional<QString> source_revision;
    std::optional<QString> job_id;
    std::optional<QString> candidate_id;
    std::optional<QString> proposal_id;

    static ProcessingRow decode(const QJsonValue &value);
    bool operator==(const ProcessingRow &) const = default;
};

struct ProcessingSettings
{
    QString mode;      // "automatic" or "manual"
    QString processor; // the local processor of automatic mode
    bool review = false;

    static ProcessingSettings decode(const QJsonValue &value);
    // Always all three keys.
    QJsonObject encode() const;
    bool operator==(const ProcessingSettings &) const = default;
};

struct ProcessingList
{
    qint64 total = 0;
    QList<ProcessingRow> items;
    ProcessingSettings settings;

    static ProcessingList decode(const QJsonValue &value);
};

struct ProcessedDocument
{
    struct Page
    {
        qint64 number = 0;
        QString text;

        static Page decode(const QJsonValue &value);
    };

    QString provider;
    QString version;
    QList<Page> pages;
    QList<QString> warnings;

    static ProcessedDocument decode(const QJsonValue &value);
};

struct ProcessingResult
{
    QString id;
    QString node_id;
    QString source_revision;
    QString processor;
    QString actor_name;
    QString created_at;
    std::optional<QString> proposal_id;
    std::optional<QString> result; // JSON text of the extraction document
    std::optional<QString> body;

    static ProcessingResult decode(const QJsonValue &value);

    // The extraction document of `result`; none when there is no result or it cannot be read as
    // one. Why it cannot be read is not reported.
    std::optional<ProcessedDocument> extraction() const;

private:
    // A result never changes, so its document is read once, on first use, and shared by copies;
    // it is read again only when `result` was given another text since.
    struct Parsed
    {
        QString text; // the text the document was read from, shared with `result`
        bool done = false;
        std::optional<ProcessedDocument> document;
    };
    std::shared_ptr<Parsed> m_parsed = std::make_shared<Parsed>();
};

#pragma once

#include "core/records.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// An unsaved page body, as the model keeps it and writes it to the drafts recovery file.
struct Draft
{
    // A revision step of the page that this application made while the draft lived: a save of
    // the draft (written down before the save is sent, with the digest of the text sent) or
    // another own change that left the text as it was (a rename or a move: no digest). After a
    // crash they tell this application's own revisions from another writer's.
    struct Step
    {
        qint64 from = 0;
        qint64 to = 0;
        std::optional<QString> digest;
        friend bool operator==(const Step &, const Step &) = default;
    };
    // The steps kept per draft; older ones are of no use once the draft was re-based past them.
    static constexpr qsizetype stepLimit = 32;

    QString body;
    qint64 baseRevision = 0;
    // Every draft made by the editor carries it; only an older recovery file lacks it.
    std::optional<QString> holletID;
    QList<Step> steps{};

    // Throws DecodingError when "body" or "baseRevision" is missing or mistyped.
    static Draft decode(const QJsonValue &value);
    // "holletID" is left out when there is none.
    QJsonObject toJson() const;

    // Canonically equivalent texts are equal. The steps are bookkeeping and not compared.
    friend bool operator==(const Draft &a, const Draft &b);

    // The digest a step keeps of a text: canonically equivalent texts share it.
    static QString digest(const QString &body);
    // Notes a step; only the newest stepLimit are kept.
    void addStep(Step step);
    // Drops the steps from before the base revision.
    void pruneSteps();
    // Whether the page's revision current, holding text, is reached from the base revision by
    // this application's own steps alone, the last text saved being text: then no other writer
    // changed the page since the draft's base.
    bool ownUpTo(qint64 current, const QString &text) const;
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

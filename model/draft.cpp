/*
 * Carries drafts to and from JSON and answers whether a page moved on from a draft's base through
 * recorded own steps alone. Steps enter through addStep or decode, pruneSteps drops those the base
 * has passed, and ownUpTo follows the rest from baseRevision. It compares their digests with
 * Draft::digest of the page's text, so a step matches only if its digest was made the same way.
 */
#include "model/draft.h"

#include "core/text.h"
#include "core/wire.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace {

// The steps as far as they can be read: they only ever spare the writer a conflict, so a step
// that cannot be read is passed over, never the draft with it.
QList<Draft::Step> readSteps(const QJsonValue &value)
{
    QList<Draft::Step> steps;
    const QJsonArray list = value.toArray();
    for (const QJsonValue &entry : list) {
        const QJsonObject o = entry.toObject();
        const QJsonValue from = o.value(QStringLiteral("from"));
        const QJsonValue to = o.value(QStringLiteral("to"));
        const QJsonValue digest = o.value(QStringLiteral("sha256"));
        // toInteger(-1) yields -1 for a number that is not whole, so 3.5 is turned away together
        // with the negatives. A step must also go forward: 4 to 5 is kept, 4 to 4 is not.
        if (!from.isDouble() || !to.isDouble() || from.toInteger(-1) < 0 ||
            to.toInteger(-1) <= from.toInteger(-1) || !(digest.isUndefined() || digest.isString()))
            continue;
        steps.append({from.toInteger(), to.toInteger(),
                      digest.isString() ? std::optional<QString>(digest.toString())
                                        : std::nullopt});
    }
    return steps;
}

} // namespace

Draft Draft::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    Draft draft{Wire::required<QString>(o, QStringLiteral("body")),
                Wire::required<qint64>(o, QStringLiteral("baseRevision")),
                Wire::optional<QString>(o, QStringLiteral("holletID")),
                {}};
    draft.steps = readSteps(o.value(QStringLiteral("steps")));
    return draft;
}

QJsonObject Draft::toJson() const
{
    QJsonObject o{{QStringLiteral("body"), body}, {QStringLiteral("baseRevision"), baseRevision}};
    if (holletID)
        o.insert(QStringLiteral("holletID"), *holletID);
    // Leaving the key out loses nothing: readSteps turns a missing value into an empty list.
    if (!steps.isEmpty()) {
        QJsonArray list;
        for (const Step &step : steps) {
            QJsonObject entry{{QStringLiteral("from"), step.from}, {QStringLiteral("to"), step.to}};
            if (step.digest)
                entry.insert(QStringLiteral("sha256"), *step.digest);
            list.append(entry);
        }
        o.insert(QStringLiteral("steps"), list);
    }
    return o;
}

QString Draft::digest(const QString &body)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(body.normalized(QString::NormalizationForm_C).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

void Draft::addStep(Step step)
{
    // A save tried again from the same revision with the same text is the same step.
    if (steps.contains(step))
        return;
    // New steps go to the end, so the surplus is cut from the front, oldest first: a 33rd step
    // pushes out one.
    steps.append(std::move(step));
    if (steps.size() > stepLimit)
        steps.remove(0, steps.size() - stepLimit);
}

void Draft::pruneSteps()
{
    // A step that starts at the base itself stays, because ownUpTo sets out from there. With base
    // 7, the step 6 to 7 goes and 7 to 8 stays.
    steps.removeIf([this](const Step &step) { return step.from < baseRevision; });
}

bool Draft::ownUpTo(qint64 current, const QString &text) const
{
    if (current <= baseRevision)
        return false;
    // Every revision reachable from the base through own steps, with the digest of the text the
    // last own save left there (none while only unchanged-text steps were taken).
    struct Reached
    {
        qint64 revision;
        std::optional<QString> digest;
        bool operator==(const Reached &) const = default;
    };
    // The list is both the queue of states to visit and the record of those seen. From base 5, a
    // save 5 to 6 with digest A and a rename 6 to 7 reach (5, none), (6, A), (7, A), so revision 7
    // is own only if its text has digest A.
    QList<Reached> reached{{baseRevision, std::nullopt}};
    const QString wanted = digest(text);
    // The list grows inside the loop, hence the index and the copy of the entry: an append may
    // move the elements. The loop ends because a state already reached is not added again.
    for (qsizetype next = 0; next < reached.size(); ++next) {
        const Reached at = reached.at(next);
        if (at.revision == current && at.digest == wanted)
            return true;
        for (const Step &step : steps) {
            // Several steps may leave the same revision, for instance two save attempts with
            // different texts, and each is followed as its own state.
            if (step.from != at.revision || step.to > current)
                continue;
            const Reached after{step.to, step.digest ? step.digest : at.digest};
            if (!reached.contains(after))
                reached.append(after);
        }
    }
    return false;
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

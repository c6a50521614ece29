/*
 * Reads the records of the review inbox from JSON, writes some of them back, and turns a
 * proposal's contents into readable text. The payload and the sides of a proposal stay JSON texts
 * inside the decoded ReviewItem; reason(), evidence(), display() and ReviewTextSnapshot::parse()
 * open them through parseObject() on each call. A text that cannot be read there gives an empty
 * result, not an error. display() also looks up ids in the caller's node list, so its result
 * depends on that list too.
 */
#include "core/reviewrecords.h"

#include "core/snapshot.h"
#include "core/text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// The object a side or payload text holds; none when the text is absent, not JSON or not an
// object.
std::optional<QJsonObject> parseObject(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> textOf(const QJsonObject &o, QStringView key)
{
    // An absent key yields an undefined value, so absent, null and a number all end as none, while
    // an empty text counts as present.
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The texts of a list; none when the value is not a list or holds anything but texts.
std::optional<QStringList> textsOf(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &element : v.toArray()) {
        // One element of another type voids the whole list, so propertyText() shows ["a",1] as
        // JSON and does not drop the 1.
        if (!element.isString())
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

// Searches from the front by exact id, so the first of two equal ids wins. The pointer leads into
// the caller's list and holds only while that list is neither changed nor destroyed.
const HolletNode *nodeWithID(const QList<HolletNode> &nodes, const QString &id)
{
    const auto it = std::find_if(nodes.cbegin(), nodes.cend(),
                                 [&](const HolletNode &node) { return node.id == id; });
    return it == nodes.cend() ? nullptr : &*it;
}

// A property value as one line: a text as it is, a list of texts joined with ", ", anything
// else as its compact JSON (5, true, null, {"a":1}).
QString propertyText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (const std::optional<QStringList> texts = textsOf(v))
        return texts->join(QStringLiteral(", "));
    // QJsonDocument takes only an object or an array at the top, so the value is wrapped in a list
    // and the two brackets are cut off again: 5 becomes [5], and mid(1, 1) leaves 5.
    const QByteArray json = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace

WIRE_DECODE(SourceEvidence, document_id, revision, source_revision, extraction_revision,
            content_hash)

QJsonObject SourceEvidence::encode() const
{
    QJsonObject o{
        {QStringLiteral("document_id"), document_id},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("content_hash"), content_hash},
    };
    if (source_revision)
        o.insert(QStringLiteral("source_revision"), *source_revision);
    if (extraction_revision)
        o.insert(QStringLiteral("extraction_revision"), *extraction_revision);
    return o;
}

WIRE_DECODE(SourceComparison, document_id, title, kind, before, after, before_body, after_body,
            baseline_known)

WIRE_DECODE(ReviewPlacement, start, end)

QJsonObject ReviewPlacement::encode() const
{
    return QJsonObject{{QStringLiteral("start"), start}, {QStringLiteral("end"), end}};
}

WIRE_DECODE(ReviewEditRange, originalStart, originalEnd, conflict, needsPlacement, placement,
            oldStart, oldEnd, newStart, newEnd, header, grouped)

WIRE_DECODE(ReviewEditPlan, stateKey, key, ranges, choices)

std::optional<bool> ReviewEditPlan::choice(qsizetype index) const
{
    // The bound is the length of choices, not of ranges: with three ranges and two choices,
    // choice(2) is none and reads as undecided.
    if (index < 0 || index >= choices.size())
        return std::nullopt;
    return choices.at(index);
}

qsizetype ReviewEditPlan::marked() const
{
    return std::count_if(choices.cbegin(), choices.cend(),
                         [](const std::optional<bool> &c) { return c.has_value(); });
}

qsizetype ReviewEditPlan::accepted() const
{
    // An undecided entry counts as not accepted, so for true, false and none marked() gives 2 and
    // accepted() gives 1.
    return std::count_if(choices.cbegin(), choices.cend(),
                         [](const std::optional<bool> &c) { return c.value_or(false); });
}

WIRE_DECODE(ReviewItem, id, kind, state, actor_name, target_id, created_at, before_json, after_json,
            payload, decision_note, display_title, decision_kind, edits, review_status,
            newer_proposal_id, file_path, destination_directory, review_message, original_json,
            comparison_basis, review_revision, restart_choices)

QString ReviewItem::reason() const
{
    const std::optional<QJsonObject> o = parseObject(payload);
    return o ? textOf(*o, u"reason").value_or(QString()) : QString();
}

QList<SourceEvidence> ReviewItem::evidence() const
{
    const std::optional<QJsonObject> o = parseObject(payload);
    if (!o)
        return {};
    const QJsonValue references = o->value(QStringLiteral("references"));
    if (!references.isArray())
        return {};
    // One incomplete entry does not hide the others: the detail would otherwise say that a
    // proposal which names its sources has none.
    QList<SourceEvidence> out;
    for (const QJsonValue &entry : references.toArray()) {
        try {
            out.append(SourceEvidence::decode(entry));
        } catch (const WireDecodingError &) {
        }
    }
    return out;
}

// The kind decides which place lines appear: a move has Location and After, a create only
// Location, other kinds neither. An id that nodes does not hold gets a placeholder, so the reader
// still sees that something is named there.
QString ReviewItem::display(const std::optional<QString> &side,
                            const QList<HolletNode> &nodes) const
{
    const std::optional<QJsonObject> o = parseObject(side);
    if (!o)
        return QString();
    const std::optional<QString> title = textOf(*o, u"title");
    QStringList lines{QStringLiteral("Title: ") + title.value_or(QString())};

    if (kind == u"move" || kind == u"create") {
        // Only a missing parent is the root: a parent that is not in the workspace must not read
        // as the root, or the reviewer accepts a move to a place it does not go.
        const QJsonValue parent = o->value(QStringLiteral("parent_id"));
        QString location = QStringLiteral("Workspace root");
        // Null and absent both stand for the root. A parent of another type, such as a number,
        // cannot be looked up and ends as the unavailable item.
        if (!parent.isNull() && !parent.isUndefined()) {
            const HolletNode *node =
                parent.isString() ? nodeWithID(nodes, parent.toString()) : nullptr;
            location = node ? node->title : QStringLiteral("Unavailable item");
        }
        lines.append(QStringLiteral("Location: ") + location);
    }
    if (kind == u"move") {
        QString after = QStringLiteral("Beginning");
        if (const std::optional<QString> afterID = textOf(*o, u"after_id")) {
            const HolletNode *node = nodeWithID(nodes, *afterID);
            after = node ? node->title : QStringLiteral("Unavailable item");
        }
        lines.append(QStringLiteral("After: ") + after);
    }

    const QJsonValue propertiesValue = o->value(QStringLiteral("properties"));
    if (propertiesValue.isObject()) {
        const QJsonObject properties = propertiesValue.toObject();
        const std::optional<QString> metadataTitle = textOf(properties, u"title");
        // The title in the properties is shown only where it adds something: when the side has no
        // title of its own, or when Text::same finds the two different.
        if (metadataTitle && (!title || !Text::same(*title, *metadataTitle)))
            lines.append(QStringLiteral("Metadata title: ") + *metadataTitle);
        static const std::array<std::pair<QStringView, QStringView>, 3> keys{{
            {u"description", u"Description"},
            {u"tags", u"Tags"},
            {u"aliases", u"Aliases"},
        }};
        for (const auto &[key, label] : keys) {
            // The test is for the key, not the value, so a property that is present as null still
            // gets its line, for example Tags: null.
            const auto it = properties.constFind(key);
            if (it != properties.constEnd())
                lines.append(label.toString() + QStringLiteral(": ") + propertyText(it.value()));
        }
    }

    const std::optional<QStringList> sources = textsOf(o->value(QStringLiteral("sources")));
    if (sources && !sources->isEmpty()) {
        QStringList titles;
        for (const QString &id : *sources) {
            const HolletNode *node = nodeWithID(nodes, id);
            titles.append(node ? node->title : QStringLiteral("Unavailable source"));
        }
        lines.append(QStringLiteral("Sources: ") + titles.join(QStringLiteral(", ")));
    }

    // The empty text becomes the blank line between header and body once the lines are joined.
    // Without a body the result still ends with it: a lone title gives Title: A and two line
    // feeds.
    lines.append(QString());
    lines.append(textOf(*o, u"body").value_or(QString()));
    return lines.join(u'\n');
}

std::optional<ReviewTextSnapshot> ReviewTextSnapshot::parse(const std::optional<QString> &json)
{
    const std::optional<QJsonObject> o = parseObject(json);
    if (!o)
        return std::nullopt;
    try {
        const QString body = Wire::required<QString>(*o, u"body");
        // The split keeps empty parts, so line positions match the text: a, line feed, b, line
        // feed gives three lines, the last one empty, and an empty body gives one empty line.
        ReviewTextSnapshot snapshot{
            Wire::required<QString>(*o, u"title"),
            body.split(u'\n'),
            Wire::optional<QStringList>(*o, u"sources").value_or(QStringList()),
        };
        return snapshot;
    } catch (const WireDecodingError &) {
        return std::nullopt;
    }
}

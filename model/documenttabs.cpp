/*
 * Keeps the open pages of a workspace with at most one preview among them, and carries the pair to
 * and from JSON. Ids are matched through Text::same throughout, so lookup, keeping and equality
 * agree on which pages are the same.
 */
#include "model/documenttabs.h"

#include "core/text.h"
#include "core/wire.h"

#include <QJsonArray>

namespace {

qsizetype indexOf(const QStringList &ids, const QString &id)
{
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (Text::same(ids.at(i), id))
            return i;
    }
    return -1;
}

} // namespace

void DocumentTabs::open(const QString &id, bool keep)
{
    if (indexOf(ids, id) < 0) {
        const qsizetype previewAt = preview ? indexOf(ids, *preview) : -1;
        // With ids a, b and preview b, opening c unkept gives a, c with preview c; opening it kept
        // gives a, b, c and b stays the preview. A preview id that is missing from ids counts as
        // no preview, so the page is appended.
        if (!keep && previewAt >= 0) {
            ids[previewAt] = id;
            preview = id;
        } else {
            ids.append(id);
            if (!keep)
                preview = id;
        }
    }
    if (keep && preview && Text::same(*preview, id))
        preview.reset();
}

DocumentTabs DocumentTabs::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<QList<QString>>(o, QStringLiteral("ids")),
            Wire::optional<QString>(o, QStringLiteral("preview"))};
}

QJsonObject DocumentTabs::toJson() const
{
    QJsonObject o{{QStringLiteral("ids"), QJsonArray::fromStringList(ids)}};
    if (preview)
        o.insert(QStringLiteral("preview"), *preview);
    return o;
}

bool operator==(const DocumentTabs &a, const DocumentTabs &b)
{
    return Text::same(a.ids, b.ids) && Text::same(a.preview, b.preview);
}

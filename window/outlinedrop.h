#pragma once

#include "core/snapshot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class HolletModel;

// What one dragged outline row carries: its workspace, its node and the revision the outline
// knew when the drag began.
struct OutlineDrag
{
    QString holletID;
    QString nodeID;
    qint64 revision = 0;

    // The drag's data type; one drag holds a JSON array of these records under it.
    static inline const QString mimeType = QStringLiteral("app.ondrel.hollet.outline-item");

    QJsonObject toJson() const;
    // A record with its three keys of the right types; other keys are ignored.
    static std::optional<OutlineDrag> decode(const QJsonValue &value);
    // The whole array; none when any element does not decode, when it is empty or not an array.
    static QByteArray encodeList(const QList<OutlineDrag> &drags);
    static std::optional<QList<OutlineDrag>> decodeList(const QByteArray &data);
};

// Where one dragged node would go.
struct OutlineDrop
{
    HolletNode node; // as the current snapshot has it
    std::optional<QString> parent;
    std::optional<QString> after;

    // parent none: the top level of the workspace; index −1: onto the parent, at its end.
    static std::optional<OutlineDrop> resolve(const OutlineDrag &drag, const HolletModel &model,
                                              const std::optional<QString> &parent, int index);
};

// Where everything dragged at once would go: the outermost dragged nodes in tree order.
struct OutlineGroupDrop
{
    QList<HolletNode> nodes;
    std::optional<QString> parent;
    std::optional<QString> after;

    static std::optional<OutlineGroupDrop> resolve(const QList<OutlineDrag> &drags,
                                                   const HolletModel &model,
                                                   const std::optional<QString> &parent, int index);
};

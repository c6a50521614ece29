#pragma once

#include "core/snapshot.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What a connection may reach and do, as its host (the connections sheet or the access editor)
// holds it. The picker and the permission groups write it in place and then say so.
struct ConnectionAccess
{
    bool limited = false;
    QSet<QString> selectedRoots;
    bool write = false;
    bool original = false;
    bool reviewContent = true;
    bool reviewSources = true;
    bool process = false;
    bool reviewProcessing = true;
    QSet<QString> rights;

    // "process" as sent: processing needs the originals.
    bool sendsProcess() const { return process && original; }
    // Whether a caption about reviewed actions applies.
    bool reviews() const { return write || (process && original); }
    // The rights and reviews as a grant's create and update requests send them.
    QJsonObject grantJson() const;
};

// Ascending text order, as the core receives sets.
QStringList sortedList(const QSet<QString> &set);

// One row of the access tree: a live node reachable from the top through live nodes.
struct AccessSelectionRow
{
    HolletNode node;
    QStringList ancestors; // top-level ancestor first, down to the parent
    QString path;          // titles from the top down to the node, joined with " / "

    QString id() const { return node.id; }
    bool inherited(const QSet<QString> &selected) const;

    // Depth-first, pre-order; siblings by position, then id; deleted nodes, notes and whatever
    // lies below them left out; a repeated id listed once.
    static QList<AccessSelectionRow> rows(const QList<HolletNode> &nodes);
};

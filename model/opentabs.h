#pragma once

#include "model/documenttabs.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

// The open tabs of every workspace, by workspace id. Every change goes out through saveRequested,
// which the owner connects to the tabs recovery file. Main thread only.
class OpenTabs : public QObject
{
    Q_OBJECT
public:
    using Sets = QMap<QString, DocumentTabs>;

    explicit OpenTabs(Sets sets, QObject *parent = nullptr);

    const Sets &sets() const { return m_sets; }
    // Replaces every set and notifies; writes nothing.
    void setSets(Sets sets);
    // Writes the sets as they are.
    void save();

    // The tabs of a workspace (empty without one).
    DocumentTabs of(const std::optional<QString> &hollet) const;
    // Records id as opened in hollet (kept when keep); writes when that changed anything.
    void open(const QString &hollet, const QString &id, bool keep);
    // Turns hollet's preview tab id into a kept one; writes when it was the preview.
    void keep(const QString &hollet, const QString &id);
    // Closes id in hollet and writes; answers the tabs left and where id stood, or none when it
    // was not open.
    std::optional<std::pair<DocumentTabs, qsizetype>> close(const QString &hollet,
                                                            const QString &id);

signals:
    void setsChanged();
    // The sets are to be written as they are.
    void saveRequested(const OpenTabs::Sets &sets);

private:
    void replace(const QString &hollet, DocumentTabs tabs);

    Sets m_sets;
};

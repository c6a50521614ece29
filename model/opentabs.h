#pragma once

#include "documenttabs.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The open tabs of every workspace, by workspace id. Every change is written through the save
// function it is given (the tabs recovery file). Main thread only.
class OpenTabs : public QObject
{
    Q_OBJECT
public:
    using Sets = QMap<QString, DocumentTabs>;
    using Save = std::function<void(const Sets &)>;

    OpenTabs(Sets sets, Save save, QObject *parent = nullptr);

    const Sets &sets() const { return m_sets; }
    // Replaces every set and notifies; writes nothing.
    void setSets(Sets sets);
    // Writes the sets as they are.
    void save() const;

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

private:
    void replace(const QString &hollet, DocumentTabs tabs);

    Sets m_sets;
    Save m_save;
};

#pragma once

#include "coreclient.h"
#include "records.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The search of the current workspace: the text typed, the hits, and which answer may still
// apply. Only the answer of the latest search, while its workspace is still current, reaches the
// hits. Main thread only.
class WorkspaceSearch : public QObject
{
    Q_OBJECT
public:
    using CurrentWorkspace = std::function<std::optional<QString>()>;
    using ErrorReport = std::function<void(const QString &sentence)>;

    WorkspaceSearch(CoreClient *core, CurrentWorkspace current, ErrorReport report,
                    QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(QString text);
    const QList<SearchItem> &results() const { return m_results; }
    void setResults(QList<SearchItem> results);

    // Searches the current workspace for the text.
    QCoro::Task<> perform();
    // Empties the text and the hits; a search still in flight is not applied.
    void clear();

signals:
    void textChanged();
    void resultsChanged();

private:
    CoreClient *m_core;
    CurrentWorkspace m_current;
    ErrorReport m_report;
    QString m_text;
    QList<SearchItem> m_results;
    // Raised by every search and every clearing; an answer applies only while its number is the
    // latest.
    qint64 m_request = 0;
};

#pragma once

#include "core/coreclient.h"
#include "core/records.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The search of the current workspace: the text typed, the hits, and which answer may still
// apply. Only the answer of the latest search, while its workspace is still current, reaches the
// hits. The owner keeps it told which workspace is current; failures go out through failed. Main
// thread only.
class WorkspaceSearch : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceSearch(CoreClient *core, QObject *parent = nullptr);

    // The workspace searched: the current one, none without one.
    void setWorkspace(std::optional<QString> workspace) { m_workspace = std::move(workspace); }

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
    // A failure sentence for the error line.
    void failed(const QString &sentence);

private:
    CoreClient *m_core;
    std::optional<QString> m_workspace;
    QString m_text;
    QList<SearchItem> m_results;
    // Raised by every search and every clearing; an answer applies only while its number is the
    // latest.
    qint64 m_request = 0;
};

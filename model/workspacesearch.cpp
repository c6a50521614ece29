#include "model/workspacesearch.h"

#include "core/text.h"

#include <QPointer>

namespace {

// Spaces, tabs and the other space separators; line breaks are kept.
bool isSearchBlank(const QString &text)
{
    for (const QChar c : text) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

} // namespace

WorkspaceSearch::WorkspaceSearch(CoreClient *core, QObject *parent) : QObject(parent), m_core(core)
{}

void WorkspaceSearch::setText(QString text)
{
    m_text = std::move(text);
    emit textChanged();
}

void WorkspaceSearch::setResults(QList<SearchItem> results)
{
    m_results = std::move(results);
    emit resultsChanged();
}

void WorkspaceSearch::clear()
{
    ++m_request;
    setText(QString());
    setResults({});
}

QCoro::Task<> WorkspaceSearch::perform()
{
    // Every search supersedes the ones still in flight, also one that sends nothing.
    const qint64 number = ++m_request;
    const std::optional<QString> workspace = m_workspace;
    if (!workspace || isSearchBlank(m_text)) {
        setResults({});
        co_return;
    }
    const QString hollet = *workspace;
    // The trimmed text only decides emptiness; the core gets the text as typed.
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("query"), m_text}};
    const QPointer<WorkspaceSearch> self(this);
    CoreOutcome<SearchResult> found =
        co_await m_core->attempt<SearchResult>(QStringLiteral("search"), params);
    if (!self || number != m_request)
        co_return;
    const std::optional<QString> now = m_workspace;
    if (!now || !Text::same(*now, hollet))
        co_return;
    if (!found) {
        emit failed(found.failure);
        co_return;
    }
    setResults(std::move(found->items));
}

// Navigation: selecting nodes, switching the main pane, the trash and a source's mode. Every
// navigation leaves the open page first; a counter lets only the newest one apply its change.

#include "model/holletmodel.h"

#include "core/text.h"

namespace {

const QString documentPane = QStringLiteral("document");

} // namespace

QCoro::Task<> HolletModel::select(std::optional<QString> id, std::optional<TextSet> selectedIDs,
                                  bool keep)
{
    const qint64 request = ++m_navigationRequest;
    const QPointer<HolletModel> self(this);
    // The leave runs to its end even when a newer navigation overtakes this one.
    co_await leaveDocument();
    if (!self || m_navigationRequest != request)
        co_return;
    performSelect(id, keep);
    if (selectedIDs)
        setSelectedIDs(std::move(*selectedIDs));
}

void HolletModel::performSelect(const std::optional<QString> &id, bool keep)
{
    setDestination(documentPane);
    setNavigationGeneration(m_navigationGeneration + 1);

    auto followTrash = [this](const QString &nodeID) {
        if (const std::optional<HolletNode> node = nodeWithID(nodeID))
            setHistoryMode(node->isDeleted() ? QStringLiteral("trash") : QStringLiteral("outline"));
    };

    // A notes page stands for its source, shown in notes mode.
    std::optional<HolletNode> asNote = id ? nodeWithID(*id) : std::nullopt;
    if (asNote && !Text::same(asNote->kind, QStringLiteral("note")))
        asNote.reset();
    if (asNote && asNote->source_id) {
        const QString source = *asNote->source_id;
        setSelection(source);
        setSourceMode(QStringLiteral("notes"));
        followTrash(source);
    } else {
        setSelection(id);
        setSourceMode(QStringLiteral("extracted"));
        if (id)
            followTrash(*id);
    }

    recordDocumentTab(keep);
    setSelectedIDs(m_selection ? TextSet{*m_selection} : TextSet{});
    setDocument(std::nullopt);
    loadDocument();
}

QCoro::Task<> HolletModel::leaveDocument()
{
    // The page being left, even if the selection changes during the waits below.
    const std::optional<QString> holletID = m_holletID;
    const std::optional<HolletNode> content = contentNode();
    const QPointer<HolletModel> self(this);

    if (!co_await flushEditor())
        co_return;
    co_await flushRecovery();
    if (!self)
        co_return;
    if (holletID && content) {
        // A failure keeps the draft and is shown by the save; leaving goes on.
        co_await saveDocument(*holletID, content->id, true);
        if (!self)
            co_return;
        co_await saveProperties(content->id);
    }
}

QCoro::Task<> HolletModel::showDestination(QString destination)
{
    const qint64 request = ++m_navigationRequest;
    const bool mustFinish = (m_existingEditor && m_destination == documentPane) ||
                            !m_pages->all().isEmpty() || !m_properties->drafts().isEmpty();
    if (!mustFinish) {
        presentDestination(destination);
        co_return;
    }
    const QPointer<HolletModel> self(this);
    const bool finished = co_await finishEditing();
    if (!self)
        co_return;
    // Unsaved work that could not be made safe keeps the pane where it is.
    if (finished && m_navigationRequest == request)
        presentDestination(destination);
}

void HolletModel::presentDestination(const QString &destination)
{
    setDestination(destination);
    if (destination != documentPane)
        setHistoryMode(QStringLiteral("outline"));
}

QCoro::Task<> HolletModel::showTrash()
{
    const qint64 request = ++m_navigationRequest;
    const QPointer<HolletModel> self(this);
    co_await leaveDocument();
    if (!self || m_navigationRequest != request)
        co_return;
    setHistoryMode(m_historyMode == QStringLiteral("trash") ? QStringLiteral("outline")
                                                            : QStringLiteral("trash"));
    setDestination(documentPane);
    setFocusRoot(std::nullopt);
    setSelection(std::nullopt);
    setSelectedIDs({});
    setDocument(std::nullopt);
}

QCoro::Task<> HolletModel::showSourceMode(QString mode)
{
    const QPointer<HolletModel> self(this);
    co_await leaveDocument();
    if (!self)
        co_return;
    setSourceMode(std::move(mode));
    recordDocumentTab(false);
    setDocument(std::nullopt);
    co_await loadDocument();
}

QCoro::Task<> HolletModel::refreshAndSelect(QString id)
{
    const QPointer<HolletModel> self(this);
    co_await refresh();
    if (!self)
        co_return;
    const std::optional<QString> made = std::move(id);
    co_await select(made);
}

// Workspaces (open, register, scan, switch), page links and search.

#include "model/holletmodel.h"

#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

PanelService::SaveRequest HolletModel::createHolletPanel()
{
    return {QStringLiteral("Create a workspace"), QStringLiteral("Create Workspace"),
            QStringLiteral("My Workspace"), true};
}

PanelService::FolderRequest HolletModel::openHolletPanel()
{
    return {QString(), QString(), QStringLiteral("Open Workspace")};
}

PanelService *HolletModel::panels() const
{
    // A service set in m_panels takes precedence; the shared one steps in only when none is set.
    return m_panels ? m_panels : PanelService::shared();
}

// Both branches end in registerHollet, which is started and not awaited: it runs on after this
// method returns and reports a failure through setError.
void HolletModel::openHollet(bool create)
{
    if (!create) {
        const std::optional<QString> folder = panels()->chooseFolder(openHolletPanel());
        if (!folder || folder->isEmpty())
            return;
        // The core names the workspace after the folder itself.
        registerHollet(*folder, std::nullopt);
        return;
    }

    const std::optional<QString> chosen = panels()->runSave(createHolletPanel());
    if (!chosen || chosen->isEmpty())
        return;
    // Cleaning drops a trailing slash, which the name passed at the end depends on: for
    // "/work/Notes/" fileName() would be empty, for "/work/Notes" it is "Notes".
    const QString folder = QDir::cleanPath(*chosen);
    std::error_code failure;
    // Missing parents are created too, and a folder that already exists counts as success. With
    // the error_code overload a failure is reported here instead of thrown.
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), failure);
    if (failure) {
        setError(QStringLiteral("Corvel couldn’t create the folder “%1”: %2.")
                     .arg(QDir::toNativeSeparators(folder),
                          QString::fromLocal8Bit(failure.message().c_str())));
        return;
    }
    registerHollet(folder, QFileInfo(folder).fileName());
}

// Path and name are taken by value because the coroutine goes on after its caller's variables are
// gone.
QCoro::Task<> HolletModel::registerHollet(QString path, std::optional<QString> name)
{
    QJsonObject params{{QStringLiteral("path"), path}};
    // Without a name the key is left out altogether, not sent empty.
    if (name)
        params.insert(QStringLiteral("name"), *name);
    const QPointer<HolletModel> self(this);
    const CoreOutcome<Created> created =
        co_await m_core->attempt<Created>(QStringLiteral("hollet.open"), params);
    // The model may be destroyed during a wait, so self is checked before a member is touched
    // again.
    if (!self)
        co_return;
    if (!created) {
        setError(created.failure);
        co_return;
    }
    setError(std::nullopt);
    // The snapshot must list the workspace before the window shows it.
    co_await refresh();
    if (!self)
        co_return;
    // Started, not awaited: this task can end while the switch is still running.
    switchHollet(created->id);
}

QCoro::Task<> HolletModel::scanHollet()
{
    if (!m_holletID)
        co_return;
    const QJsonObject params{{QStringLiteral("holletId"), *m_holletID}};
    const QPointer<HolletModel> self(this);
    const CoreOutcome<ResultOK> scanned =
        co_await m_core->attempt<ResultOK>(QStringLiteral("hollet.scan"), params);
    if (!self)
        co_return;
    if (!scanned) {
        setError(scanned.failure);
        co_return;
    }
    co_await refresh();
}

void HolletModel::enterWorkspace(std::optional<QString> id)
{
    setInboxProposalID(std::nullopt);
    setHolletID(std::move(id));
    // A page load still in flight for the old workspace is dropped.
    ++m_loadGeneration;
}

QCoro::Task<> HolletModel::openLink(QUrl url)
{
    const std::optional<HolletLink> link = HolletLink::parse(url);
    if (!link) {
        setError(invalidLinkSentence);
        co_return;
    }
    const QPointer<HolletModel> self(this);
    std::optional<HolletNode> target;
    bool workspaceKnown = false;
    // Both results are reset first, since the lambda runs again after a refresh and must not keep
    // an answer from the earlier snapshot. The target is a copy, so it stays valid when the
    // snapshot is replaced.
    const auto look = [&] {
        target.reset();
        workspaceKnown = false;
        if (!m_snapshot)
            return;
        for (const HolletInfo &info : m_snapshot->hollets) {
            if (!Text::same(info.id, link->holletID))
                continue;
            workspaceKnown = true;
            for (const HolletNode &node : info.nodes) {
                if (Text::same(node.id, link->documentID)) {
                    target = node;
                    break;
                }
            }
            break;
        }
    };
    // A page or workspace created moments ago must be known: only a link the snapshot doesn't
    // know yet waits for a refresh (a running one, such as the first, serves it).
    look();
    // Even a page that was found is looked up again while a refresh runs, because that refresh may
    // bring a newer state of it.
    if (!target || m_refreshing) {
        co_await refresh();
        if (!self)
            co_return;
        look();
    }
    if (!workspaceKnown) {
        setError(linkWorkspaceNotOpenSentence);
        co_return;
    }
    if (!target) {
        setError(linkPageMissingSentence);
        co_return;
    }

    // The switch must come before the page is shown, as entering a workspace clears the selection.
    // A link into the current workspace skips it.
    if (!m_holletID || !Text::same(*m_holletID, link->holletID)) {
        co_await switchHollet(link->holletID);
        if (!self)
            co_return;
        // A newer navigation overtook the switch: it wins, and the page belongs elsewhere.
        if (!m_holletID || !Text::same(*m_holletID, link->holletID))
            co_return;
    }
    co_await m_navigation->showNode(std::move(*target));
}

QCoro::Task<> HolletModel::performSearch()
{
    return m_search->perform();
}

// Attached source folders and single-node commands.

#include "model/sourceactions.h"

#include "core/text.h"
#include "model/outlineindex.h"
#include "model/reportedsend.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

// status must end in a null character, since fromUtf16 is given no length.
bool hasStatus(const HolletNode &node, const char16_t *status)
{
    return Text::same(node.status, QString::fromUtf16(status));
}

} // namespace

// The services are borrowed and must outlive the commands. Only panels may be null; the others are
// used without a test.
SourceActions::SourceActions(CoreClient *core, PanelService *panels, RevealService *reveal,
                             ModelSteps *steps, QObject *parent)
    : QObject(parent), m_core(core), m_panels(panels), m_reveal(reveal), m_steps(steps)
{}

PanelService *SourceActions::panels() const
{
    return m_panels ? m_panels : PanelService::shared();
}

void SourceActions::setVerifyingFolders(QSet<QString> folders)
{
    m_verifyingFolders = std::move(folders);
    emit verifyingFoldersChanged();
}

// Changes a copy and hands it to the setter, so listeners are told each time. The set does not
// count: one removal ends the mark however often the id was inserted, which is why reconnect() and
// a detach refuse a folder that is already marked.
void SourceActions::setVerifying(const QString &id, bool verifying)
{
    QSet<QString> folders = m_verifyingFolders;
    if (verifying)
        folders.insert(id);
    else
        folders.remove(id);
    setVerifyingFolders(std::move(folders));
}

// Not a coroutine itself: it passes on the task of sendReportingFailure, with this object as the
// owner whose failed signal is used. That function takes method and params by value, so they
// survive the wait.
template <class T>
QCoro::Task<std::optional<T>> SourceActions::send(QString method, QJsonObject params)
{
    return sendReportingFailure<T>(this, m_core, std::move(method), std::move(params));
}

// The parameters are values because the coroutine goes on after its caller's variables may be
// gone.
QCoro::Task<> SourceActions::attach(QString hollet, std::optional<QString> parent)
{
    const PanelService::FolderRequest request{
        QStringLiteral("Attach a source folder"),
        QStringLiteral("Corvel reads PDF and Markdown files here. Originals stay in this folder; "
                       "extraction creates Markdown in your workspace."),
        QStringLiteral("Attach")};
    const std::optional<QString> path = panels()->chooseFolder(request);
    // No choice ends the command silently, before anything is sent.
    if (!path || path->isEmpty())
        co_return;

    const QPointer<SourceActions> self(this);
    // cleanPath drops a trailing slash, without which fileName() would be empty: “/home/Papers/”
    // gives the title “Papers”. A missing parent is sent as an explicit JSON null.
    const QJsonObject params{
        {QStringLiteral("holletId"), hollet},
        {QStringLiteral("parentId"), parent ? QJsonValue(*parent) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("path"), *path},
        {QStringLiteral("title"), QFileInfo(QDir::cleanPath(*path)).fileName()}};
    const std::optional<Created> created =
        co_await send<Created>(QStringLiteral("source.attach"), params);
    if (!self || !created)
        co_return;
    co_await m_steps->refreshAndSelect(created->id);
}

QCoro::Task<> SourceActions::reconnect(QString hollet, HolletNode folder)
{
    if (!isKind(folder, u"attachment") ||
        !(hasStatus(folder, u"detached") || hasStatus(folder, u"archived")))
        co_return;
    const PanelService::FolderRequest request{
        QStringLiteral("Reconnect folder"),
        QStringLiteral(
            "Choose the originals. Corvel will verify their contents before reconnecting."),
        QStringLiteral("Reconnect")};
    const std::optional<QString> path = panels()->chooseFolder(request);
    if (!path || path->isEmpty())
        co_return;
    // Tested after the folder is chosen and right before the mark is set, with no wait between. A
    // second run for the same folder would otherwise clear the mark while the first was still
    // going.
    if (m_verifyingFolders.contains(folder.id))
        co_return;
    setVerifying(folder.id, true);

    const QPointer<SourceActions> self(this);
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), folder.id},
                             {QStringLiteral("expectedRevision"), folder.revision},
                             {QStringLiteral("path"), *path}};
    const std::optional<ResultOK> done =
        co_await send<ResultOK>(QStringLiteral("source.reconnect"), params);
    if (!self)
        co_return;
    // The mark stays until the refresh is through, so the folder doesn't look idle while its old
    // state is still shown. After a failed request there is nothing to refresh, but the mark still
    // has to come off below.
    if (done) {
        co_await m_steps->refresh();
        if (!self)
            co_return;
    }
    setVerifying(folder.id, false);
}

QCoro::Task<> SourceActions::action(QString hollet, QString method, HolletNode node,
                                    QJsonObject extra)
{
    // Of the commands sent through here only detaching marks the folder; the others neither test
    // nor change the set.
    const bool detach = method == QStringLiteral("source.detach");
    if (detach) {
        if (m_verifyingFolders.contains(node.id))
            co_return;
        setVerifying(node.id, true);
    }
    QJsonObject params{{QStringLiteral("holletId"), hollet},
                       {QStringLiteral("id"), node.id},
                       {QStringLiteral("expectedRevision"), node.revision}};
    // Runs after the standard parameters are in place, because insert() replaces the value of an
    // existing key: an “expectedRevision” in extra takes the place of node.revision.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        params.insert(it.key(), it.value());

    const QPointer<SourceActions> self(this);
    const std::optional<ResultOK> done = co_await send<ResultOK>(method, params);
    if (!self)
        co_return;
    if (done) {
        co_await m_steps->refresh();
        if (!self)
            co_return;
    }
    // Reached after success and failure alike, so a refused detach doesn't leave the folder
    // marked.
    if (detach)
        setVerifying(node.id, false);
}

QCoro::Task<> SourceActions::sort(QString hollet, HolletNode folder, QString order)
{
    // The revision is that of the copy the caller passed in, not one looked up now.
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), folder.id},
                             {QStringLiteral("expectedRevision"), folder.revision},
                             {QStringLiteral("order"), order}};
    const QPointer<SourceActions> self(this);
    const std::optional<ResultOK> done =
        co_await send<ResultOK>(QStringLiteral("source.sort"), params);
    // On failure send() has already emitted the sentence, so nothing is left to do.
    if (self && done)
        co_await m_steps->refresh();
}

QCoro::Task<> SourceActions::reveal(QString hollet, HolletNode node)
{
    const QJsonObject params{{QStringLiteral("holletId"), hollet}, {QStringLiteral("id"), node.id}};
    const QPointer<SourceActions> self(this);
    const std::optional<Location> location =
        co_await send<Location>(QStringLiteral("source.location"), params);
    if (!self || !location)
        co_return;
    // Copied out of the answer, because the callback below may run after this coroutine and its
    // variables have ended.
    const QString path = location->path;
    m_reveal->reveal(path, [self, path] {
        if (self)
            emit self->failed(revealFailedSentence(path));
    });
}

QString SourceActions::revealFailedSentence(const QString &path)
{
    // There is a single arg() call, so a path that itself contains “%1” appears unchanged.
    return QStringLiteral("Corvel couldn’t open a file manager to show “%1”.").arg(path);
}

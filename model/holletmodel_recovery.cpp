// The recovery files: reading them at start-up, and the debounced writes.

#include "holletmodel.h"

#include "mainthread.h"
#include "recoveryfile.h"

#include <QFileInfo>

#include <algorithm>

namespace {

QString withoutFinalStop(QString sentence)
{
    while (sentence.endsWith(u'.'))
        sentence.chop(1);
    return sentence;
}

} // namespace

void HolletModel::readRecoveryFiles()
{
    // Drafts and property drafts hold unsaved work: one bad entry must not cost the others, and a
    // file that cannot be read at all is kept aside before anything is written over it.
    const auto drafts = RecoveryFile::readEntries<Draft>(m_draftURL);
    m_drafts = drafts.entries;
    const auto tabs = RecoveryFile::readWhole<DocumentTabs>(tabsURL());
    m_tabSets = tabs.entries;
    const auto bookmarks = RecoveryFile::readWhole<EditorBookmark>(m_bookmarkURL);
    m_bookmarks = bookmarks.entries;
    const auto properties = RecoveryFile::readEntries<PropertyDraft>(propertiesURL());
    m_propertyDrafts = properties.entries;

    const QPointer<HolletModel> weak(this);
    auto guard = [&](RecoveryFile::State state, const QString &path) {
        if (state != RecoveryFile::State::Unreadable)
            return;
        m_recoveryWriter->keepAsideBeforeWriting(path, [weak, path](QString aside) {
            onMainThread([weak, path, aside] {
                if (weak)
                    weak->reportKeptAside(path, aside);
            });
        });
    };
    guard(drafts.state, m_draftURL);
    guard(properties.state, propertiesURL());
}

void HolletModel::reportKeptAside(const QString &path, const QString &aside)
{
    setError(QStringLiteral("The recovery file “%1” couldn’t be read, so Corvel kept it as “%2” "
                            "in the same folder.")
                 .arg(QFileInfo(path).fileName(), QFileInfo(aside).fileName()));
}

void HolletModel::persistDrafts()
{
    if (m_recoveryTask)
        m_recoveryTask->cancel();
    const qint64 now = m_clock->nowMs();
    const qint64 start = m_recoveryStarted.value_or(now);
    m_recoveryStarted = start;
    const qint64 delay = std::max<qint64>(
        0, std::min<qint64>(recoveryDelay.count(), recoveryMaxDelay.count() - (now - start)));

    const QPointer<HolletModel> self(this);
    Clock *clock = m_clock;
    m_recoveryTask = TaskHandle<>::start([self, clock, delay](TaskHandle<> task) -> QCoro::Task<> {
        co_await clock->sleep(std::chrono::milliseconds(delay));
        if (task.isCancelled() || !self)
            co_return;
        self->writeDrafts();
    });
}

void HolletModel::writeDrafts()
{
    m_recoveryStarted.reset();
    const QPointer<HolletModel> weak(this);
    auto reporter = [weak](QString prefix) {
        return [weak, prefix](std::optional<QString> failure) {
            if (!failure)
                return;
            onMainThread([weak, text = prefix + *failure] {
                if (weak)
                    weak->setError(text);
            });
        };
    };
    m_recoveryWriter->write(m_drafts, m_draftURL, reporter(recoveryDraftFailurePrefix));
    m_recoveryWriter->write(m_propertyDrafts, propertiesURL(),
                            reporter(propertyDraftFailurePrefix));
}

QCoro::Task<bool> HolletModel::flushRecovery()
{
    if (m_recoveryTask)
        m_recoveryTask->cancel();
    writeDrafts();
    writeBookmarks();
    const QPointer<HolletModel> self(this);

    const std::optional<QString> draftFailure = co_await m_recoveryWriter->flush(m_draftURL);
    if (!self)
        co_return false;
    if (draftFailure) {
        setError(recoveryDraftFailurePrefix + withoutFinalStop(*draftFailure) + keepOpenSuffix);
        co_return false;
    }
    const std::optional<QString> propertyFailure =
        co_await m_recoveryWriter->flush(propertiesURL());
    if (!self)
        co_return false;
    if (propertyFailure) {
        setError(propertyDraftFailurePrefix + *propertyFailure);
        co_return false;
    }
    co_return true;
}

void HolletModel::remember(const QString &hollet, const QString &id, qint64 revision,
                           const EditorPosition &position)
{
    m_bookmarks.insert(hollet + u':' + id,
                       EditorBookmark{revision, position.clamped(), m_clock->wallNow()});
    if (m_bookmarkTask)
        m_bookmarkTask->cancel();
    const QPointer<HolletModel> self(this);
    Clock *clock = m_clock;
    m_bookmarkTask = TaskHandle<>::start([self, clock](TaskHandle<> task) -> QCoro::Task<> {
        co_await clock->sleep(bookmarkDelay);
        if (task.isCancelled() || !self)
            co_return;
        self->writeBookmarks();
    });
}

void HolletModel::forgetBookmark(const QString &hollet, const QString &id)
{
    m_bookmarks.remove(hollet + u':' + id);
}

void HolletModel::writeBookmarks()
{
    if (m_bookmarkTask)
        m_bookmarkTask->cancel();
    const QDateTime now = m_clock->wallNow();
    QList<QMap<QString, EditorBookmark>::const_iterator> recent;
    for (auto it = m_bookmarks.constBegin(); it != m_bookmarks.constEnd(); ++it) {
        // An entry exactly 30 days old goes; one dated in the future stays.
        if (it->visitedAt.msecsTo(now) < bookmarkMaxAgeSeconds * 1000)
            recent.append(it);
    }
    std::stable_sort(recent.begin(), recent.end(),
                     [](const auto &a, const auto &b) { return a->visitedAt > b->visitedAt; });
    if (recent.size() > bookmarkLimit)
        recent.resize(bookmarkLimit);
    QMap<QString, EditorBookmark> kept;
    for (const auto &it : recent)
        kept.insert(it.key(), it.value());
    m_bookmarks = std::move(kept);
    m_recoveryWriter->write(m_bookmarks, m_bookmarkURL, {});
}

void HolletModel::saveTabs()
{
    m_recoveryWriter->write(m_tabSets, tabsURL(), {});
}

/*
 * Gathers bursts of edits and reading positions into few disk writes, and gives the stored state
 * back at start-up. read() comes first: it fills the positions kept in memory and has the writer
 * set unreadable draft files aside before they are replaced. After that persistDrafts() and
 * remember() each restart a cancellable timer task that ends in writeDrafts() or writeBookmarks(),
 * while flush() and journal() skip the wait. Tasks and callbacks can outlast the object, so they
 * test a QPointer before they touch it again.
 */
#include "model/recoveryfiles.h"

#include "model/mainthread.h"
#include "model/pagedrafts.h"
#include "model/propertydrafts.h"
#include "model/recoveryfile.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

// keepOpenSuffix begins with a full stop, so the failure must lose its own: “Disk full.” becomes
// “Disk full” and then “Disk full. Keep Corvel open…”. The loop also strips a run of stops.
QString withoutFinalStop(QString sentence)
{
    while (sentence.endsWith(u'.'))
        sentence.chop(1);
    return sentence;
}

} // namespace

RecoveryFiles::RecoveryFiles(QString draftURL, Clock *clock, QObject *parent)
    : QObject(parent), m_draftURL(std::move(draftURL)), m_clock(clock),
      m_writer(std::make_unique<EditorRecoveryWriter>())
{
    const QFileInfo draftFile(m_draftURL);
    m_bookmarkURL = draftFile.dir().filePath(draftFile.fileName() + QStringLiteral(".positions"));
}

// A timer still waiting is dropped without writing, so flush() has to run first if the last
// changes must reach the disk. abandon() rather than cancel(), because it also releases coroutines
// waiting for a task's result.
RecoveryFiles::~RecoveryFiles()
{
    // The list holds copies of the handles, but copies share one state, so abandoning them reaches
    // the running tasks.
    for (const std::optional<TaskHandle<>> &task : {m_draftTask, m_bookmarkTask}) {
        if (task)
            task->abandon();
    }
}

// Both objects are borrowed and read at each write, so they must stay alive as long as a write can
// fall due. A null one is written as an empty map.
void RecoveryFiles::writeDraftsOf(const PageDrafts *pages, const PropertyDrafts *properties)
{
    m_pages = pages;
    m_properties = properties;
}

TaskHandle<>::FailureReport RecoveryFiles::failureReport()
{
    const QPointer<RecoveryFiles> self(this);
    return [self](const QString &sentence) {
        if (self)
            emit self->failed(sentence);
    };
}

RecoveryFiles::Contents RecoveryFiles::read()
{
    // Drafts and property drafts hold unsaved work: one bad entry must not cost the others, and a
    // file that cannot be read at all is kept aside before anything is written over it.
    const auto drafts = RecoveryFile::readEntries<Draft>(m_draftURL);
    const auto tabs = RecoveryFile::readWhole<DocumentTabs>(tabsURL());
    const auto bookmarks = RecoveryFile::readWhole<EditorBookmark>(m_bookmarkURL);
    // Replaces the whole map: a position remembered before read() would be lost.
    m_bookmarks = bookmarks.entries;
    const auto properties = RecoveryFile::readEntries<PropertyDraft>(propertiesURL());

    const QPointer<RecoveryFiles> weak(this);
    // Only the two draft files are guarded. The outer lambda runs within read() and may capture by
    // reference; the inner ones run later and hold copies. The weak pointer is tested on the main
    // thread, where the object lives, so it can't go away between the test and the signal.
    auto guard = [&](RecoveryFile::State state, const QString &path) {
        if (state != RecoveryFile::State::Unreadable)
            return;
        m_writer->keepAsideBeforeWriting(path, [weak, path](QString aside) {
            onMainThread([weak, path, aside] {
                if (!weak)
                    return;
                emit weak->failed(
                    QStringLiteral("The recovery file “%1” couldn’t be read, so Corvel kept it "
                                   "as “%2” in the same folder.")
                        .arg(QFileInfo(path).fileName(), QFileInfo(aside).fileName()));
            });
        });
    };
    guard(drafts.state, m_draftURL);
    guard(properties.state, propertiesURL());
    return Contents{drafts.entries, properties.entries, tabs.entries};
}

void RecoveryFiles::persistDrafts()
{
    if (m_draftTask)
        m_draftTask->cancel();
    const qint64 now = m_clock->nowMs();
    const qint64 start = m_draftStarted.value_or(now);
    // Stays at the first unwritten change until writeDrafts() clears it; later changes only move
    // the delay.
    m_draftStarted = start;
    // With the first change 1800 ms ago the delay is min(300, 200) = 200, so the write still falls
    // at 2000 ms. Past the limit the difference turns negative, and max makes it 0.
    const qint64 delay = std::max<qint64>(
        0, std::min<qint64>(draftDelay.count(), draftMaxDelay.count() - (now - start)));

    const QPointer<RecoveryFiles> self(this);
    Clock *clock = m_clock;
    m_draftTask = TaskHandle<>::start(
        [self, clock, delay](TaskHandle<> task) -> QCoro::Task<> {
            co_await clock->sleep(std::chrono::milliseconds(delay));
            if (task.isCancelled() || !self)
                co_return;
            self->writeDrafts();
        },
        failureReport());
}

void RecoveryFiles::writeDrafts()
{
    // The next change opens a new 2000 ms window.
    m_draftStarted.reset();
    const QPointer<RecoveryFiles> weak(this);
    auto reporter = [weak](QString prefix) {
        return [weak, prefix](std::optional<QString> failure) {
            if (!failure)
                return;
            onMainThread([weak, text = prefix + *failure] {
                if (weak)
                    emit weak->failed(text);
            });
        };
    };
    const QMap<QString, Draft> drafts = m_pages ? m_pages->all() : QMap<QString, Draft>();
    const QMap<QString, PropertyDraft> propertyDrafts =
        m_properties ? m_properties->drafts() : QMap<QString, PropertyDraft>();
    m_writer->write(drafts, m_draftURL, reporter(draftFailurePrefix));
    m_writer->write(propertyDrafts, propertiesURL(), reporter(propertyDraftFailurePrefix));
}

QCoro::Task<bool> RecoveryFiles::flush()
{
    // The write below covers what the timer was waiting for.
    if (m_draftTask)
        m_draftTask->cancel();
    writeDrafts();
    writeBookmarks();
    const QPointer<RecoveryFiles> self(this);

    // The object may be destroyed during either wait, hence the test of self before any member is
    // used. The positions are handed to the writer above but not waited for.
    const std::optional<QString> draftFailure = co_await m_writer->flush(m_draftURL);
    if (!self)
        co_return false;
    if (draftFailure) {
        emit failed(draftFailurePrefix + withoutFinalStop(*draftFailure) + keepOpenSuffix);
        co_return false;
    }
    const std::optional<QString> propertyFailure = co_await m_writer->flush(propertiesURL());
    if (!self)
        co_return false;
    if (propertyFailure) {
        emit failed(propertyDraftFailurePrefix + *propertyFailure);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> RecoveryFiles::journal()
{
    if (m_draftTask)
        m_draftTask->cancel();
    writeDrafts();
    // No member is used after this wait, so no QPointer is needed. The answer is dropped because
    // writeDrafts() has already given the writer a callback that reports failures.
    co_await m_writer->flush(m_draftURL);
}

void RecoveryFiles::remember(const QString &key, qint64 revision, const EditorPosition &position)
{
    // Kept in memory at once; only the file waits. Unlike the drafts there is no upper limit, so
    // steady reports keep pushing the write back.
    m_bookmarks.insert(key, EditorBookmark{revision, position.clamped(), m_clock->wallNow()});
    if (m_bookmarkTask)
        m_bookmarkTask->cancel();
    const QPointer<RecoveryFiles> self(this);
    Clock *clock = m_clock;
    m_bookmarkTask = TaskHandle<>::start(
        [self, clock](TaskHandle<> task) -> QCoro::Task<> {
            co_await clock->sleep(bookmarkDelay);
            if (task.isCancelled() || !self)
                co_return;
            self->writeBookmarks();
        },
        failureReport());
}

void RecoveryFiles::moveBookmark(const QString &key, qint64 from, qint64 to)
{
    const auto bookmark = m_bookmarks.find(key);
    // A position already remembered for another revision is left alone.
    if (bookmark != m_bookmarks.end() && bookmark->revision == from)
        bookmark->revision = to;
    writeBookmarks();
}

void RecoveryFiles::writeBookmarks()
{
    if (m_bookmarkTask)
        m_bookmarkTask->cancel();
    const QDateTime now = m_clock->wallNow();
    // Iterators into m_bookmarks, sorted in place of copies: the map must not change until kept is
    // filled.
    QList<QMap<QString, EditorBookmark>::const_iterator> recent;
    for (auto it = m_bookmarks.constBegin(); it != m_bookmarks.constEnd(); ++it) {
        // An entry exactly 30 days old goes; one dated in the future stays.
        if (it->visitedAt.msecsTo(now) < bookmarkMaxAgeSeconds * 1000)
            recent.append(it);
    }
    // Newest first, so the cut below drops the oldest: of 130 entries the 30 oldest go. Equal
    // times keep their key order.
    std::stable_sort(recent.begin(), recent.end(),
                     [](const auto &a, const auto &b) { return a->visitedAt > b->visitedAt; });
    if (recent.size() > bookmarkLimit)
        recent.resize(bookmarkLimit);
    QMap<QString, EditorBookmark> kept;
    for (const auto &it : recent)
        kept.insert(it.key(), it.value());
    // Memory is pruned along with the file, so bookmarks() no longer holds the dropped entries
    // either.
    m_bookmarks = std::move(kept);
    m_writer->write(m_bookmarks, m_bookmarkURL, {});
}

void RecoveryFiles::saveTabs(const QMap<QString, DocumentTabs> &tabSets)
{
    m_writer->write(tabSets, tabsURL(), {});
}

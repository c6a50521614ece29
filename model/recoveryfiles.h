#pragma once

#include "model/documenttabs.h"
#include "model/draft.h"
#include "model/editorbookmark.h"
#include "model/editorrecoverywriter.h"
#include "model/taskhandle.h"
#include "platform/clock.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class PageDrafts;
class PropertyDrafts;

// The four recovery files beside each other: drafts, property drafts (".properties"), open tabs
// (".tabs") and reading positions (".positions"); the debounced writes of the drafts and the
// positions, and the one writer behind them. Keeps the reading positions itself; the drafts it
// writes are read from the page and property drafts it is given, the tabs are handed to saveTabs.
// Failures go out through failed. Main thread only.
class RecoveryFiles : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds draftDelay{300};
    static constexpr std::chrono::milliseconds draftMaxDelay{2000};
    static constexpr std::chrono::milliseconds bookmarkDelay{500};
    static constexpr qint64 bookmarkMaxAgeSeconds = 2'592'000; // 30 days
    static constexpr int bookmarkLimit = 100;
    static inline const QString draftFailurePrefix =
        QStringLiteral("Could not save the recovery draft: ");
    static inline const QString propertyDraftFailurePrefix =
        QStringLiteral("Could not save property draft: ");
    static inline const QString keepOpenSuffix =
        QStringLiteral(". Keep Corvel open and copy any unsaved text.");

    // What the files held at start-up; drafts that could not be read are left out.
    struct Contents
    {
        QMap<QString, Draft> drafts;
        QMap<QString, PropertyDraft> propertyDrafts;
        QMap<QString, DocumentTabs> tabSets;
    };

    RecoveryFiles(QString draftURL, Clock *clock, QObject *parent = nullptr);
    ~RecoveryFiles() override;

    // Where the drafts are read when a write falls due; they are made from what read() gave back,
    // so they come after it. Until then a write holds no drafts.
    void writeDraftsOf(const PageDrafts *pages, const PropertyDrafts *properties);

    const QString &draftURL() const { return m_draftURL; }
    const QString &bookmarkURL() const { return m_bookmarkURL; }
    QString propertiesURL() const { return m_draftURL + QStringLiteral(".properties"); }
    QString tabsURL() const { return m_draftURL + QStringLiteral(".tabs"); }

    // Reads the files once, at start-up. A drafts file that cannot be read at all is kept aside
    // before anything is written over it.
    Contents read();

    // Schedules one write of both draft files: 0.3 s after this change, at most 2.0 s after the
    // first change not yet written.
    void persistDrafts();
    // Writes the draft files and the positions file now and waits for the draft files; false
    // (with the failure reported) when one could not be written.
    QCoro::Task<bool> flush();
    // Writes the draft files now and waits until the drafts file is on disk; a failure is
    // reported as the write's own.
    QCoro::Task<> journal();

    const QMap<QString, EditorBookmark> &bookmarks() const { return m_bookmarks; }
    // Keeps a page's reading position and writes the positions file 0.5 s after the last report.
    void remember(const QString &key, qint64 revision, const EditorPosition &position);
    // Drops a page's reading position (written with the next write).
    void forgetBookmark(const QString &key) { m_bookmarks.remove(key); }
    // A page's reading position moves from revision from to to, while it is still at from.
    void moveBookmark(const QString &key, qint64 from, qint64 to);
    // Writes the positions file now, without entries older than 30 days and beyond the newest 100.
    void writeBookmarks();
    void saveTabs(const QMap<QString, DocumentTabs> &tabSets);

signals:
    // A sentence for the error line: a file could not be written or was kept aside.
    void failed(const QString &sentence);

public:
    EditorRecoveryWriter &writer() { return *m_writer; }
    QMap<QString, EditorBookmark> &bookmarksForTest() { return m_bookmarks; }

private:
    void writeDrafts();
    // Where tasks report what they threw unexpectedly: failed.
    TaskHandle<>::FailureReport failureReport();

    QString m_draftURL;
    QString m_bookmarkURL;
    Clock *m_clock;
    const PageDrafts *m_pages = nullptr;
    const PropertyDrafts *m_properties = nullptr;
    QMap<QString, EditorBookmark> m_bookmarks;
    std::unique_ptr<EditorRecoveryWriter> m_writer;
    std::optional<TaskHandle<>> m_draftTask;
    std::optional<qint64> m_draftStarted; // on the clock, in milliseconds
    std::optional<TaskHandle<>> m_bookmarkTask;
};

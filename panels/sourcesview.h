#pragma once

#include "sourcerecords.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class HolletModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

// The sheet where the owner chooses the source documents one page relies on: the chosen set, a
// browser of the workspace tree with a search by title, and one change that records the set.
// Built afresh each time it is shown; closes itself through done().
class SourcesView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int limit = 100;
    static constexpr std::chrono::milliseconds queryDelay{200};
    static inline const QString saveBlockedSentence =
        QStringLiteral("Save the document before changing its sources.");
    static inline const QString unavailableTitle = QStringLiteral("Unavailable source");
    static inline const QString changeReason = QStringLiteral("Sources selected by owner");

    // Starts loading at once.
    SourcesView(HolletModel *model, QString nodeID, QWidget *parent = nullptr);

    // Saves the open page, then reads the page's sources.
    QCoro::Task<> load();
    // Fetches the entries of the current folder or search; more appends the next page.
    QCoro::Task<> browse(bool more);
    // Records the chosen set and closes the sheet.
    QCoro::Task<> save();
    // The title shown for a source id.
    QString title(const QString &id) const;

    const QString &nodeID() const { return m_nodeID; }
    const QSet<QString> &selected() const { return m_selected; }
    const QSet<QString> &original() const { return m_original; }
    std::optional<qint64> revision() const { return m_revision; }
    bool browsing() const { return m_browsing; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const QList<SourceCandidate> &candidates() const { return m_candidates; }
    const QList<SourceCandidate> &path() const { return m_path; }
    std::optional<qint64> nextOffset() const { return m_nextOffset; }
    const QString &query() const { return m_query; }
    // The chosen ids in the order their rows are shown.
    QStringList orderedSelection() const;

    // What the buttons do, for keys and tests.
    void setBrowsing(bool browsing);
    void setQuery(const QString &query);
    void showWorkspace();
    void showPathEntry(int index);
    void browseInto(const SourceCandidate &candidate);
    void setChosen(const SourceCandidate &candidate, bool chosen);
    void remove(const QString &id);

private:
    QJsonObject withHollet(QJsonObject params) const;
    void startQueryTask();
    void setBusy(bool busy);
    void setError(const QString &sentence);
    void showSelection();
    void showCandidates();
    void showState();

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    QSet<QString> m_selected;
    QSet<QString> m_original;
    QMap<QString, QString> m_titles;
    std::optional<qint64> m_revision;
    bool m_browsing = false;
    QString m_query;
    QList<SourceCandidate> m_path;
    QList<SourceCandidate> m_candidates;
    std::optional<qint64> m_nextOffset;
    bool m_busy = false;
    std::optional<QString> m_error;
    qint64 m_generation = 0;
    quint64 m_queryRun = 0;

    QPushButton *m_save;
    QLabel *m_errorLabel;
    QScrollArea *m_chosenArea;
    QLabel *m_heading;
    QLabel *m_none;
    QVBoxLayout *m_chosenRows;
    QPushButton *m_toggle;
    QLabel *m_count;
    QWidget *m_browser;
    QLineEdit *m_queryField;
    QHBoxLayout *m_breadcrumb;
    QVBoxLayout *m_candidateRows;
    QLabel *m_noneFound;
    QPushButton *m_more;
    QProgressBar *m_progress;
};

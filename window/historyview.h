#pragma once

#include "records.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

// The saved revisions of the open content: read any of them, load one of a page back into the
// editor, and read or change how many checkpoints the workspace keeps. Its state lives only
// while it is shown.
class HistoryView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int pageSize = 100;
    static inline const QString notShowingText =
        QStringLiteral("The editor is not showing this page yet.");

    HistoryView(HolletModel *model, QWidget *parent = nullptr);

    // A limit as typed: an optional sign and digits only, none when it does not read or
    // overflows.
    static std::optional<qint64> readLimit(const QString &text);

    // The next page of revisions.
    QCoro::Task<> loadMore();
    // Sends the chosen retention; confirmed allows lowering it.
    QCoro::Task<> applyRetention(bool confirmed);
    // Finishes editing, then replaces the page's text with the chosen revision in the editor.
    QCoro::Task<> loadIntoEditor();
    // The first page, then the workspace's retention, as on opening.
    QCoro::Task<> opening();

    const QList<RevisionInfo> &revisions() const { return m_revisions; }
    const std::optional<QString> &chosen() const { return m_chosen; }
    std::optional<RevisionInfo> current() const;
    const std::optional<HistoryRetention> &retention() const { return m_retention; }
    const std::optional<QString> &error() const { return m_error; }
    qint64 historyOffset() const { return m_historyOffset; }
    bool hasMore() const { return m_hasMore; }
    bool busy() const { return m_busy; }
    bool keepAll() const;
    std::optional<qint64> selectedLimit() const;
    bool validLimit() const;
    // The pruning alert while it is shown.
    QMessageBox *alert() const { return m_alert; }

private:
    friend struct HistoryTasks;
    void render();
    void renderPicker();
    void pressApply();
    void askToPrune();

    QPointer<HolletModel> m_model;
    QList<RevisionInfo> m_revisions;
    std::optional<QString> m_chosen;
    std::optional<HistoryRetention> m_retention;
    bool m_busy = false;
    std::optional<QString> m_error;
    qint64 m_historyOffset = 0;
    bool m_hasMore = false;

    QComboBox *m_picker;
    QPushButton *m_loadOlder;
    QPlainTextEdit *m_text;
    QPushButton *m_loadIntoEditor;
    QWidget *m_retentionSection;
    QToolButton *m_disclosure;
    QWidget *m_retentionContent;
    QCheckBox *m_keepAll;
    QLineEdit *m_limit;
    QPushButton *m_apply;
    QLabel *m_status;
    QLabel *m_errorLine;
    QPointer<QMessageBox> m_alert;
};

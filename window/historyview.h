#pragma once

#include "window/history.h"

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

    History *history() const { return m_history; }
    const std::optional<QString> &chosen() const { return m_chosen; }
    std::optional<RevisionInfo> current() const;
    bool keepAll() const;
    std::optional<qint64> selectedLimit() const;
    bool validLimit() const;
    // The pruning alert while it is shown.
    QMessageBox *alert() const { return m_alert; }

private:
    void render();
    void renderPicker();
    void pressApply();
    void askToPrune();

    QPointer<HolletModel> m_model;
    History *m_history;
    std::optional<QString> m_chosen;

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

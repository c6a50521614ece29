#pragma once

#include "connections/auditrows.h"
#include "core/records.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

class AuditLog;
class HolletModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;
class AuditTableModel;
class AuditDelegate;

// One saved version of a page, loaded once for its revision id ("activity.revision").
class SavedRevisionContent : public QWidget
{
    Q_OBJECT
public:
    SavedRevisionContent(HolletModel *model, QString revisionID, QWidget *parent = nullptr);

    const QString &revisionID() const { return m_revisionID; }
    const std::optional<RevisionInfo> &revision() const { return m_revision; }
    const QString &message() const { return m_message; }

    static inline const QString goneText =
        QStringLiteral("This saved content is no longer available. Its audit record remains.");

signals:
    void loaded();

private:
    QCoro::Task<> load();
    void updateView();

    HolletModel *m_model;
    QString m_revisionID;
    std::optional<RevisionInfo> m_revision;
    QString m_message = QStringLiteral("Loading saved version…");
    QLabel *m_meta = nullptr;
    QPlainTextEdit *m_body = nullptr;
    QLabel *m_messageLabel = nullptr;
};

// The audit log destination: its AuditLog's records as a filtered table that leads to a row's
// page, its proposal in the inbox or its saved version.
class AuditWorkspace : public QWidget
{
    Q_OBJECT
public:
    explicit AuditWorkspace(HolletModel *model, QWidget *parent = nullptr);
    ~AuditWorkspace() override;

    struct Column
    {
        const char *title;
        qreal share;
    };
    static constexpr std::array<Column, 6> columns{{{"Document", 0.22},
                                                    {"Action", 0.18},
                                                    {"Result", 0.14},
                                                    {"By", 0.12},
                                                    {"Date", 0.22},
                                                    {"Details", 0.12}}};
    static constexpr int columnGap = 12;

    AuditLog *log() const { return m_log; }
    // The rows on screen, rebuilt at every read.
    QList<AuditRow> rows() const;

    const QString &filter() const { return m_filter; }
    const std::optional<QString> &revisionID() const { return m_revisionID; }
    const std::optional<QString> &selection() const { return m_selection; }

    void setFilter(const QString &filter);
    void setSelection(const std::optional<QString> &id);
    void setRevisionID(const std::optional<QString> &id);

    // The usable width of the table offered width, and the width of each cell in it.
    static int usableWidth(int offered) { return std::max(0, offered - 100); }
    QList<int> cellWidths() const;
    QTableView *table() const { return m_table; }
    SavedRevisionContent *savedVersion() const { return m_saved; }
    // Where a row's buttons are, in the table's viewport (empty when the row has none).
    enum class Button { document, details, change, savedVersion };
    QRect buttonRect(int row, Button button) const;
    // Whether the change button of a row shows its text (else its icon).
    bool changeShowsText(int row) const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateRows();
    void updatePanels();
    void layoutColumns();
    void press(int row, const QPoint &pos);

    HolletModel *m_model;
    AuditLog *m_log;
    QString m_filter;
    std::optional<QString> m_revisionID;
    std::optional<QString> m_selection;

    QLineEdit *m_filterField = nullptr;
    QToolButton *m_refresh = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_list = nullptr;
    QTableView *m_table = nullptr;
    AuditTableModel *m_rowModel = nullptr;
    AuditDelegate *m_delegate = nullptr;
    QWidget *m_detailPanel = nullptr;
    QLabel *m_detailText = nullptr;
    QPushButton *m_older = nullptr;
    QWidget *m_savedSlot = nullptr;
    QPointer<SavedRevisionContent> m_saved;
};

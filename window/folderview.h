#pragma once

#include "core/snapshot.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

class HolletModel;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One child of a folder in the folder view: its symbol, title and status; a click opens it.
class FolderRow : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FolderRow(const QString &id, QWidget *parent = nullptr);

    const QString &id() const { return m_id; }
    QString status() const;
    // Shows the child as the snapshot has it; only what changed is touched.
    void display(const QString &title, const QString &symbol, const QString &status);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_id;
    QString m_symbol;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_status;
};

// The document area's view of an attached folder or one of its subfolders, for one node id: the
// folder's state (being verified, detached, or connected) with its commands, the sort order of
// the attached folder, and a row per child. Every command is a model operation; the view keeps
// nothing of its own and follows the model's snapshot.
class FolderView : public QWidget
{
    Q_OBJECT
public:
    enum class Header { verifying, detached, connected };
    Q_ENUM(Header)

    static inline const QString verifyingText = QStringLiteral("Verifying originals…");
    static inline const QString detachedTitle = QStringLiteral("Detached source folder");
    static inline const QString detachedText =
        QStringLiteral("You can read saved transcriptions and edit notes here. Reconnect to open "
                       "the original files.");
    static inline const QString reconnectLabel = QStringLiteral("Reconnect folder…");
    static inline const QString hideLabel = QStringLiteral("Hide detached reminder");
    static inline const QString hideHelp =
        QStringLiteral("Hide the Detached label in the sidebar.");
    static inline const QString connectedTitle =
        QStringLiteral("Structure follows the source folder");
    static inline const QString connectedText = QStringLiteral(
        "Organize these files in your file manager. Corvel extracts PDF and Markdown content "
        "while the app is running; original files stay in place.");
    static inline const QString revealLabel = QStringLiteral("Reveal in File Manager");
    static inline const QString refreshLabel = QStringLiteral("Refresh");
    static inline const QString detachLabel = QStringLiteral("Detach folder");
    static inline const QString sortLabel = QStringLiteral("Sort by");
    static inline const QString sortCaption =
        QStringLiteral("Applies to this connected folder and its subfolders.");
    static inline const QString errorName = QStringLiteral("Folder error");
    static constexpr int sortMaxWidth = 240;

    FolderView(HolletModel *model, QString nodeID, QWidget *parent = nullptr);

    const QString &nodeID() const { return m_nodeID; }
    Header header() const { return m_header; }
    QComboBox *sortPicker() const { return m_sort; }
    // The child rows, top to bottom.
    const QList<FolderRow *> &rows() const { return m_rows; }

    // Re-reads the node, its attached folder and its children from the model.
    void refresh();

private:
    struct Child
    {
        QString id, title, symbol, status;
    };
    void showChildren(const QList<Child> &children);
    void chooseSort(int index);

    HolletModel *m_model;
    QString m_nodeID;
    Header m_header = Header::connected;
    // The node and its attached folder as the view last read them: the commands send these
    // revisions.
    std::optional<HolletNode> m_node;
    std::optional<HolletNode> m_attached;

    QWidget *m_verifying;
    QWidget *m_detached;
    QLabel *m_detachedIcon;
    QString m_detachedSymbol;
    QPushButton *m_hide;
    QWidget *m_connected;
    QLabel *m_error;
    QPushButton *m_refresh;
    QPushButton *m_detach;
    QWidget *m_sortBlock;
    QComboBox *m_sort;
    QVBoxLayout *m_rowsLayout;
    QList<FolderRow *> m_rows;
};

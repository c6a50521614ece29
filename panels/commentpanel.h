#pragma once

#include "core/records.h"
#include "core/snapshot.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class Comments;
class HolletModel;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The comments panel of the open document: its Comments as a list of rows, the composer that adds
// a comment on the passage selected in the editor, and the buttons that resolve or reopen them.
// The window makes one per workspace and document; it loads while it exists, shown or not,
// because the editor's marks come from its loads.
class CommentPanel : public QWidget
{
    Q_OBJECT
public:
    CommentPanel(HolletModel *model, QString hollet, HolletNode node, QWidget *parent = nullptr);
    ~CommentPanel() override;

    Comments *comments() const { return m_comments; }
    // The row of a comment, while it is shown.
    QWidget *row(const QString &commentID) const { return m_rows.value(commentID); }
    QScrollArea *list() const { return m_scroll; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showError();
    void rebuildRows();
    void updateHighlight();
    void updateControls();
    void scrollToFocused();
    QWidget *makeRow(const InlineComment &comment);

    HolletModel *m_model;
    Comments *m_comments;

    QCheckBox *m_showResolvedBox;
    QPushButton *m_close;
    QScrollArea *m_scroll;
    QWidget *m_rowsHolder;
    QVBoxLayout *m_rowsLayout;
    QPushButton *m_more;
    QLineEdit *m_composer;
    QPushButton *m_add;
    QLabel *m_errorLine;
    QHash<QString, QWidget *> m_rows;
    QList<QPushButton *> m_resolveButtons;
};

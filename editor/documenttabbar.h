#pragma once

#include <QList>
#include <QToolButton>
#include <QWidget>

class HolletModel;
class QHBoxLayout;
class QScrollArea;

// One tab of the strip: the title button and the close button on a rounded background, filled
// and bordered in the accent colour while current.
class DocumentTab : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool current READ isCurrent)
    Q_PROPERTY(bool preview READ isPreview)
public:
    static constexpr int titleMaxWidth = 170;
    static inline const QString keepOpenLabel = QStringLiteral("Keep Open");
    static inline const QString previewTipSuffix = QStringLiteral(" · Double-click to keep open");

    DocumentTab(HolletModel *model, const QString &id, QWidget *parent = nullptr);

    const QString &id() const { return m_id; }
    bool isCurrent() const { return m_current; }
    bool isPreview() const { return m_preview; }
    QToolButton *titleButton() const { return m_titleButton; }
    QToolButton *closeButton() const { return m_close; }

    // Shows the page's title and symbol in the current and preview styles; nothing is made anew.
    void restyle(const QString &title, const QString &symbol, bool current, bool preview);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showTitle();

    HolletModel *m_model;
    QString m_id;
    QString m_title;
    QString m_symbol;
    bool m_current = false;
    bool m_preview = false;
    QToolButton *m_titleButton;
    QToolButton *m_close;
};

// The strip of open-page tabs of the current workspace, the last row of the detail pane: a
// divider and a horizontally scrolling row with one tab for each open tab that names a live node
// of the workspace; nothing at all when there is none. A click activates a tab, a double click
// also keeps it, its close button closes it.
class DocumentTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit DocumentTabBar(HolletModel *model, QWidget *parent = nullptr);

    QScrollArea *scrollArea() const { return m_scroll; }
    // The tabs shown, left to right.
    QList<DocumentTab *> tabs() const { return m_tabs; }
    DocumentTab *tab(const QString &id) const;

private:
    struct Shown
    {
        QString id, title, symbol;
    };
    void render();
    void rebuild(const QList<Shown> &shown);
    void revealContent();

    HolletModel *m_model;
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
    QList<DocumentTab *> m_tabs;
    // The content node last seen, and whether its tab still has to be scrolled into view.
    std::optional<QString> m_content;
    bool m_revealPending = false;
};

#pragma once

#include "editor/holletmarkdown.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <vector>

class QFontMetrics;
class QTextBrowser;

// Shows Markdown natively and read-only. Entry widgets are built only near the viewport; the
// others stand as estimated heights, corrected as they come into view without moving what is on
// screen. Links never open by themselves: page links go to the owner's callback, web and mail
// links to the system, every other link is ignored.
class MarkdownReader : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using CopyButtonFactory =
        std::function<QWidget *(const QString &text, QClipboard *clipboard, QWidget *parent)>;
    using DiagramFactory = std::function<QWidget *(const QString &source, QWidget *parent)>;

    explicit MarkdownReader(QWidget *parent = nullptr);
    ~MarkdownReader() override;

    void setText(const QString &text);
    QString text() const { return m_text; }

    // Receives the "hollet" links the user follows; by default they do nothing.
    void setOpenHolletLink(std::function<void(const QUrl &)> openHolletLink);
    // Where copy buttons write; the application clipboard when none is set.
    void setClipboard(QClipboard *clipboard);
    // Code blocks get a CodeCopyButton and diagram blocks a MermaidView unless other factories
    // are set. Without a copy-button factory code blocks have no button; without a diagram
    // factory a diagram block shows as code.
    void setCopyButtonFactory(CopyButtonFactory factory);
    void setDiagramFactory(DiagramFactory factory);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Entry
    {
        enum class Kind { Placeholder, Block, Table };
        Kind kind = Kind::Block;
        int block = 0;    // the block, or a table's first cell
        QList<int> cells; // a table's cells, in order
        bool showMarker = false;
        bool diagram = false; // diagram views stay while their block exists
        int height = 0;
        bool measured = false;
        QPointer<QWidget> widget;
    };

    void rebuild();
    void relayout();
    void scheduleRelayout();
    int estimate(const Entry &entry, int width, const QFontMetrics &metrics) const;
    QWidget *build(const Entry &entry);
    int fit(QWidget *widget, int width) const;
    void release(Entry &entry);
    void openLink(const QUrl &url);

    QWidget *textEntry(const MarkdownBlock &block, bool showMarker);
    QWidget *codeEntry(const MarkdownBlock &block);
    QWidget *tableEntry(const QList<int> &cells);
    QTextBrowser *textView(const MarkdownText &text, const QFont &font, QWidget *parent);

    QString m_text;
    QList<MarkdownBlock> m_blocks;
    std::vector<Entry> m_entries;
    std::vector<int> m_tops;
    int m_width = -1;
    bool m_layingOut = false;
    bool m_relayoutQueued = false;
    std::function<void(const QUrl &)> m_openHolletLink;
    QPointer<QClipboard> m_clipboard;
    CopyButtonFactory m_copyButtonFactory;
    DiagramFactory m_diagramFactory;
};

/*
 * Fills the window's side column: the page tree or search results, four destination rows and an
 * action bar, or an invitation when there is no workspace. The constructor builds the widgets once
 * and ties the model's signals to render(), which reads the model afresh and adjusts visibility,
 * texts and marks. Clicks go the other way, as calls to the model or the view, and the model's
 * signals bring the new state back. Results sit in a list model and are painted by a delegate that
 * measures and draws from one shared line layout.
 */
#include "window/sidebar.h"

#include "model/holletmodel.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "window/nativeoutline.h"
#include "window/workspaceview.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// One search result: its title, and under it at most three lines of its snippet, both as plain
// text, with the margins of the window's rows.
class SearchResultDelegate : public QStyledItemDelegate
{
public:
    static constexpr int horizontalMargin = 16;
    static constexpr int verticalMargin = 6;
    static constexpr int spacing = 4;
    static constexpr int maxSnippetLines = 3;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Has to add up the same parts that paint() steps through, or text would run into the next
    // row. With a title line of 17 and no snippet the height is 6 + 17 + 4 + 0 + 6 = 33: the
    // spacing counts even then.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width = textWidth(option);
        const QString snippet = index.data(SearchResultsModel::snippetRole).toString();
        return QSize(width + 2 * horizontalMargin,
                     verticalMargin + QFontMetrics(titleFont()).lineSpacing() + spacing +
                         snippetHeight(snippet, width) + verticalMargin);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The view hands one painter to row after row, so font and pen are put back at the end.
        // The base class's paint() is not called, which leaves out its selection and hover marks.
        painter->save();
        const int width = textWidth(option);
        const QFont title = titleFont();
        const QFontMetrics titleMetrics(title);
        QRect line(option.rect.left() + horizontalMargin, option.rect.top() + verticalMargin, width,
                   titleMetrics.lineSpacing());
        painter->setFont(title);
        painter->setPen(TextStyle::colour(TextStyle::Colour::primary));
        painter->drawText(
            line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        const QString snippet = index.data(SearchResultsModel::snippetRole).toString();
        painter->setFont(snippetFont());
        painter->setPen(TextStyle::colour(TextStyle::Colour::secondary));
        // QRect::bottom() is one less than top plus height, hence the 1. A title line at 6 with a
        // height of 17 has its bottom at 22, and the snippet starts at 22 + 1 + 4 = 27.
        const QPointF origin(line.left(), line.bottom() + 1 + spacing);
        for (const SnippetLine &l : snippetLines(snippet, width))
            painter->drawText(origin + QPointF(0, l.baseline), l.text);
        painter->restore();
    }

private:
    static QFont titleFont() { return TextStyle::font(TextStyle::Font::body, QFont::Medium); }
    static QFont snippetFont() { return TextStyle::font(TextStyle::Font::caption); }

    int textWidth(const QStyleOptionViewItem &option) const
    {
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        // The viewport's width comes first because sizeHint() and paint() may be handed different
        // rectangles, and both must wrap at the same width. A viewport of 300 leaves 300 − 32 =
        // 268 for text.
        const int full = view ? view->viewport()->width() : option.rect.width();
        return std::max(1, full - 2 * horizontalMargin);
    }

    // One drawn line of a snippet: its text (the last one cut short with an ellipsis when more
    // follows) and its baseline below the snippet's top.
    struct SnippetLine
    {
        QString text;
        qreal baseline = 0;
    };

    // The snippet wrapped at width, at most three lines, laid out as they are drawn, so that the
    // row is as tall as its lines really are (fractional line heights add up).
    static QList<SnippetLine> snippetLines(const QString &snippet, int width)
    {
        QList<SnippetLine> lines;
        if (snippet.isEmpty())
            return lines;
        const QFont font = snippetFont();
        const QFontMetricsF metrics(font);
        QString text = snippet;
        // QTextLayout does not break at a line feed, but it does at a line separator. One
        // character replaces one, so the layout's positions still fit this text.
        text.replace(u'\n', QChar::LineSeparator);
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            // The width decides where the line ends, so it must be set before the length, ascent
            // and height are read.
            l.setLineWidth(width);
            // Reached with two lines stored. The third takes the text from its start to the end of
            // the snippet, not just its wrapped part, so that elidedText() sees what is left over.
            // Forced breaks become spaces, as this is drawn as a single line.
            if (lines.size() == maxSnippetLines - 1) {
                // The last line takes the rest, cut short when it doesn't fit.
                const QString rest = text.mid(l.textStart()).replace(QChar::LineSeparator, u' ');
                lines.append({metrics.elidedText(rest, Qt::ElideRight, width), y + l.ascent()});
                break;
            }
            // Trimming drops the space at which the line wrapped and a forced break at its end.
            // The baseline is stored, not the top, because drawText() at a point expects it.
            lines.append({text.mid(l.textStart(), l.textLength()).trimmed(), y + l.ascent()});
            y += l.height();
        }
        layout.endLayout();
        return lines;
    }

    static int snippetHeight(const QString &snippet, int width)
    {
        const QList<SnippetLine> lines = snippetLines(snippet, width);
        if (lines.isEmpty())
            return 0;
        // The last baseline and the descent under it, rounded up: descenders are never cut.
        const QFontMetricsF metrics(snippetFont());
        // A last baseline of 40.3 and a descent of 3.2 make 43.5, rounded up to 44, and 45 with
        // the extra 1.
        return int(std::ceil(lines.last().baseline + metrics.descent())) + 1;
    }
};

const QString inboxTitle = QStringLiteral("Inbox");

} // namespace

DestinationRow::DestinationRow(HolletModel *model, const QString &title, const QString &symbol,
                               QWidget *parent)
    : QAbstractButton(parent), m_model(model)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab but not by click, so clicking a row leaves no focus outline in
    // paintEvent().
    setFocusPolicy(Qt::TabFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    auto *icon = new QLabel;
    icon->setPixmap(SymbolIcons::icon(symbol).pixmap(16, 16));
    auto *label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addStretch();
    // The title decides: a row named otherwise gets no badge, and updateBadge() returns at once
    // for it. Renaming the row in Sidebar without inboxTitle would lose the count.
    if (title == inboxTitle) {
        m_badge = new QLabel;
        m_badge->setTextFormat(Qt::PlainText);
        m_badge->setAlignment(Qt::AlignCenter);
        m_badge->setContentsMargins(6, 2, 6, 2);
        TextStyle::apply(m_badge, TextStyle::Font::caption, QFont::DemiBold,
                         TextStyle::Colour::white);
        // The text's height plus the margins of 2 above and below. As the minimum width it keeps a
        // one-digit badge round, and half of it as the radius rounds the ends of a wider one: a
        // text height of 14 gives 18 and a radius of 9.
        const int height = m_badge->fontMetrics().height() + 4;
        m_badge->setMinimumWidth(height);
        m_badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;")
                                   .arg(TextStyle::colour(TextStyle::Colour::red).name())
                                   .arg(height / 2));
        layout->addWidget(m_badge);
        for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged})
            connect(model, signal, this, &DestinationRow::updateBadge);
        updateBadge();
    }
    // The whole rectangle takes the clicks, not only the text.
    for (QLabel *child : findChildren<QLabel *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DestinationRow::setSelected(bool selected)
{
    // Sidebar::render() calls this for each row whenever one of its signals fires, so an unchanged
    // state costs no repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
    update();
}

void DestinationRow::updateBadge()
{
    if (!m_badge)
        return;
    const std::optional<HolletInfo> hollet = m_model->hollet();
    const std::optional<qint64> count = hollet ? hollet->inboxCount() : std::nullopt;
    // What counts is whether there is a number, not its size: 0 is shown as 0, while no workspace
    // or no count hides the badge.
    if (count) {
        m_badge->setText(QString::number(*count));
        m_badge->setAccessibleName(QStringLiteral("%1 pending items").arg(*count));
    }
    m_badge->setVisible(bool(count));
}

QSize DestinationRow::sizeHint() const
{
    return layout()->sizeHint();
}

// Draws just the tint and the focus outline; icon, title and badge are child widgets that paint
// themselves on top.
void DestinationRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    if (m_selected)
        painter.fillPath(
            shape, TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::accent), 0.12));
    if (hasFocus())
        painter.strokePath(shape, QPen(TextStyle::colour(TextStyle::Colour::accent), 1));
}

Sidebar::Sidebar(WorkspaceView *view)
    : m_view(view), m_model(view->model()), m_empty(new QWidget), m_workspace(new QWidget)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_empty);
    layout->addWidget(m_workspace);

    // No workspace yet.
    auto *emptyLayout = new QVBoxLayout(m_empty);
    auto *invitation = new QLabel(QStringLiteral("Create a home for your knowledge."));
    invitation->setTextFormat(Qt::PlainText);
    invitation->setWordWrap(true);
    invitation->setAlignment(Qt::AlignCenter);
    TextStyle::apply(invitation, TextStyle::Font::callout, QFont::Normal,
                     TextStyle::Colour::secondary);
    emptyLayout->addStretch();
    emptyLayout->addWidget(invitation);
    emptyLayout->addStretch();

    auto *content = new QVBoxLayout(m_workspace);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    m_header = new QLabel(QStringLiteral("Pages"));
    m_header->setTextFormat(Qt::PlainText);
    TextStyle::apply(m_header, TextStyle::Font::caption, QFont::DemiBold,
                     TextStyle::Colour::secondary);
    m_back = new QPushButton(QStringLiteral("Back to pages"));
    m_back->setAccessibleName(m_back->text());
    m_back->setFlat(true);
    m_back->setCursor(Qt::PointingHandCursor);
    TextStyle::apply(m_back, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::accent);
    m_back->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                              .arg(TextStyle::colour(TextStyle::Colour::accent).name()));
    connect(m_back, &QPushButton::clicked, this, [this] { m_model->showTrash(); });
    header->addWidget(m_header);
    header->addStretch();
    header->addWidget(m_back);
    content->addLayout(header);

    // Middle: search results or the page tree.
    m_middle = new QStackedWidget;
    m_results = new QListView;
    // A view does not own its model or its delegate, so both take the list as parent and are
    // deleted with it.
    m_resultsModel = new SearchResultsModel(m_results);
    m_results->setModel(m_resultsModel);
    m_results->setAccessibleName(QStringLiteral("Search results"));
    m_results->setFrameShape(QFrame::NoFrame);
    // An unfilled viewport lets the sidebar's own background show through.
    m_results->viewport()->setAutoFillBackground(false);
    // A click acts through the model's select(), so the list keeps no selection of its own.
    m_results->setSelectionMode(QAbstractItemView::NoSelection);
    m_results->setItemDelegate(new SearchResultDelegate(m_results));
    // Results are laid out a batch at a time, so the window answers meanwhile: each result's
    // wrapped snippet is measured, and a whole page of hits at once held the window for several
    // milliseconds. A batch still fills the first screen.
    m_results->setLayoutMode(QListView::Batched);
    m_results->setBatchSize(25);
    // Rows wrap to the list's width: they are laid out again when it changes, and never scroll
    // sideways.
    m_results->setResizeMode(QListView::Adjust);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_results, &QListView::clicked, this, [this](const QModelIndex &index) {
        m_model->select(index.data(SearchResultsModel::idRole).toString(), std::nullopt, false);
    });
    m_tree = new QWidget;
    auto *treeLayout = new QVBoxLayout(m_tree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(0);
    m_allPages = new QPushButton(SymbolIcons::icon(QStringLiteral("arrow.turn.up.left")),
                                 QStringLiteral("All pages"));
    m_allPages->setAccessibleName(m_allPages->text());
    m_allPages->setFlat(true);
    m_allPages->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; padding: 6px 16px; }"));
    // Clears the focus root; render() shows this button only while one is set.
    connect(m_allPages, &QPushButton::clicked, this, [this] { m_model->setFocusRoot({}); });
    m_outline = new NativeOutline(m_model);
    treeLayout->addWidget(m_allPages);
    treeLayout->addWidget(m_outline, 1);
    m_middle->addWidget(m_tree);
    m_middle->addWidget(m_results);
    content->addWidget(m_middle, 1);
    content->addWidget(TextStyle::divider());

    // Destination rows.
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(8, 7, 8, 0);
    rows->setSpacing(2);
    const auto destination = [this](const QString &name) {
        // The name is captured by value: the handler runs long after the reference it came from
        // has gone.
        return [this, name] { m_model->showDestination(name); };
    };
    // The order is a contract with render(), which marks the rows by index: 0 inbox, 1 processing,
    // 2 audit, 3 trash. Inserting a row in between means changing the indexes there as well.
    m_rows = {
        view->sidebarDestination(QStringLiteral("Inbox"), QStringLiteral("tray"), false,
                                 destination(QStringLiteral("inbox"))),
        view->sidebarDestination(QStringLiteral("Document processing"),
                                 QStringLiteral("doc.text.magnifyingglass"), false,
                                 destination(QStringLiteral("processing"))),
        view->sidebarDestination(QStringLiteral("Audit log"),
                                 QStringLiteral("clock.arrow.circlepath"), false,
                                 destination(QStringLiteral("audit"))),
        view->sidebarDestination(QStringLiteral("Trash"), QStringLiteral("trash"), false,
                                 [this] { m_model->showTrash(); }),
    };
    for (DestinationRow *row : m_rows)
        rows->addWidget(row);
    content->addLayout(rows);

    // Action bar.
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(14, 14, 14, 14);
    auto *page = new QToolButton;
    page->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    page->setText(QStringLiteral("Page"));
    page->setAccessibleName(page->text());
    page->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    page->setAutoRaise(true);
    connect(page, &QToolButton::clicked, this, [this] {
        // The focus is read now, when the creation starts.
        m_model->create(m_model->focusRoot(), std::nullopt);
    });
    const auto iconButton = [](const QString &symbol, const QString &help) {
        auto *button = new QToolButton;
        button->setIcon(SymbolIcons::icon(symbol));
        button->setToolTip(help);
        button->setAccessibleName(help);
        button->setAutoRaise(true);
        return button;
    };
    auto *attach =
        iconButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Attach a source folder"));
    connect(attach, &QToolButton::clicked, this, [this] { m_model->attach(); });
    auto *connectionsButton = iconButton(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                         QStringLiteral("Agent connections"));
    connect(connectionsButton, &QToolButton::clicked, this,
            [this] { m_view->setConnections(true); });
    actions->addWidget(page);
    actions->addStretch();
    actions->addWidget(attach);
    actions->addWidget(connectionsButton);
    content->addLayout(actions);

    // These cover the values render() reads. If it comes to read another one, that value's signal
    // belongs here too, or the column keeps showing the old state.
    for (auto signal :
         {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged, &HolletModel::searchChanged,
          &HolletModel::resultsChanged, &HolletModel::focusRootChanged,
          &HolletModel::historyModeChanged, &HolletModel::destinationChanged})
        connect(m_model, signal, this, &Sidebar::render);
    render();
}

void Sidebar::render()
{
    const std::optional<Snapshot> &snapshot = m_model->snapshot();
    // There are three states: no snapshot hides both parts, a snapshot without workspaces shows
    // the invitation, and one with workspaces shows the rest.
    m_empty->setVisible(snapshot && snapshot->hollets.isEmpty());
    m_workspace->setVisible(snapshot && !snapshot->hollets.isEmpty());
    // isVisibleTo() goes by the flag set just above, even while the sidebar itself is not on
    // screen. isVisible() would be false during the constructor's call, and the first state would
    // be skipped.
    if (!m_workspace->isVisibleTo(this))
        return;
    const bool trash = m_model->historyMode() == QLatin1String("trash");
    m_header->setText(trash ? QStringLiteral("Trash") : QStringLiteral("Pages"));
    m_back->setVisible(trash);
    // A search without hits leaves the page tree in view, and so does a cleared search whose
    // results are still there.
    const bool showResults = !m_model->search().isEmpty() && !m_model->results().isEmpty();
    // Filled before the list comes to the front, so the hits of an earlier search do not appear
    // first. While the list is hidden it is not updated.
    if (showResults)
        updateResults();
    m_middle->setCurrentWidget(showResults ? static_cast<QWidget *>(m_results) : m_tree);
    m_allPages->setVisible(bool(m_model->focusRoot()));
    const QString &destination = m_model->destination();
    m_rows[0]->setSelected(destination == QLatin1String("inbox"));
    m_rows[1]->setSelected(destination == QLatin1String("processing"));
    m_rows[2]->setSelected(destination == QLatin1String("audit"));
    // Trash is marked from the history mode, the other three rows from the destination.
    m_rows[3]->setSelected(trash);
}

void Sidebar::updateResults()
{
    // Rows are drawn by the delegate from the model's own list: a widget, or an item, for each of
    // thousands of results made the window wait for a common word.
    m_resultsModel->setResults(m_model->results());
}

void SearchResultsModel::setResults(const QList<SearchItem> &results)
{
    // A refresh of the snapshot hands over the same list again: nothing to lay out anew.
    const auto same = [](const SearchItem &a, const SearchItem &b) {
        // Compares just the three fields that data() hands out, so a difference in another field
        // resets nothing and the items already held stay.
        return a.id == b.id && a.title == b.title && a.snippet == b.snippet;
    };
    // Lists that share their storage are recognised without looking at the items. The comparison
    // item by item is for equal contents in separate storage, and also fails when the lengths
    // differ.
    if (results.isSharedWith(m_results) ||
        std::equal(results.begin(), results.end(), m_results.begin(), m_results.end(), same))
        return;
    // The list is swapped between the two calls because a view must not rely on rows or indexes
    // while they change. A reset makes it lay out the rows again, which the check above avoids for
    // equal lists.
    beginResetModel();
    m_results = results;
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its rows, and a row has no children.
    return parent.isValid() ? 0 : int(m_results.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_results.size())
        return {};
    const SearchItem &item = m_results.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    // Assistive tools get the title as the row's text, the same string that the delegate draws in
    // its first line.
    case Qt::AccessibleTextRole:
        return item.title;
    case snippetRole:
        return item.snippet;
    case idRole:
        return item.id;
    // Fonts, colours and sizes come from the delegate, so the model offers nothing for their
    // roles.
    default:
        return {};
    }
}

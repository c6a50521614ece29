/*
 * Shows an attached folder or one of its subfolders as a state header with commands, a sort picker
 * and a clickable row per child. The constructor builds all three headers at once; refresh() then
 * shows one of them and passes the children to showChildren(), which reuses or rebuilds the rows.
 * Model signals lead back to refresh(), so the commands don't change the display themselves. The
 * node and attached folder last read are kept as copies, which reconnect, hide, detach and sort
 * hand to the model.
 */
#include "window/folderview.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/nodesymbol.h"
#include "model/outlineindex.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int padding = 32;
constexpr int spacing = 16;
// Applied above and below each row's content. The rows are stacked without spacing, so two
// neighbours' contents stand 5 + 5 = 10 pixels apart.
constexpr int rowPadding = 5;
constexpr int rowIcon = 16;

QLabel *secondaryText(const QString &text)
{
    QLabel *label = TextStyle::plainLabel(text);
    label->setWordWrap(true);
    TextStyle::apply(label, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    return label;
}

QPushButton *button(const QString &text)
{
    auto *b = new QPushButton(text);
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    return b;
}

// A headline with its symbol in front.
QWidget *headline(const QString &text, QLabel **icon)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    *icon = new QLabel;
    QLabel *title = TextStyle::plainLabel(text);
    title->setAccessibleName(text);
    TextStyle::apply(title, TextStyle::Font::headline, QFont::DemiBold);
    layout->addWidget(*icon);
    layout->addWidget(title);
    layout->addStretch(1);
    return row;
}

void setSymbol(QLabel *icon, const QString &symbol)
{
    icon->setPixmap(SymbolIcons::icon(symbol).pixmap(18, 18));
}

QHBoxLayout *buttonRow(QVBoxLayout *into)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    into->addLayout(row);
    return row;
}

bool hasStatus(const HolletNode &node, const char16_t *status)
{
    return Text::same(node.status, QString::fromUtf16(status));
}

// Sorting waits for the model, then shows the stored order again: the new one after the refresh
// that follows a success, the old one after a failure.
QCoro::Task<> sortThenShow(QPointer<FolderView> view, QPointer<HolletModel> model,
                           HolletNode folder, QString order)
{
    if (!model)
        co_return;
    co_await model->sortSources(std::move(folder), std::move(order));
    if (view)
        view->refresh();
}

} // namespace

FolderRow::FolderRow(const QString &id, QWidget *parent) : QAbstractButton(parent), m_id(id)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, rowPadding, 4, rowPadding);
    layout->setSpacing(8);
    m_icon = new QLabel;
    m_title = TextStyle::plainLabel();
    // The title's own width is ignored and it takes the space left by the icon and status, so a
    // long title can't force the row, and with it the whole view, wider.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status = TextStyle::plainLabel();
    TextStyle::apply(m_status, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    // The labels cover most of the row. Letting the mouse pass through them means a press anywhere
    // on the row reaches the button itself.
    for (QLabel *label : {m_icon, m_title, m_status})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_icon);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_status);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString FolderRow::status() const
{
    // Asks whether the label is hidden within the row, not whether it is on screen, so the answer
    // is right even while the window is not shown.
    return m_status->isVisibleTo(this) ? m_status->text() : QString();
}

void FolderRow::display(const QString &title, const QString &symbol, const QString &status)
{
    // Rendering a symbol to a pixmap is the costly part, so it happens only when the symbol's name
    // differs from the one last drawn.
    if (symbol != m_symbol) {
        m_symbol = symbol;
        m_icon->setPixmap(SymbolIcons::icon(symbol).pixmap(rowIcon, rowIcon));
    }
    if (m_title->text() != title) {
        m_title->setText(title);
        // The button's own text is never painted, as paintEvent() draws only the fill; the label
        // shows the title. The button text and accessible name are kept equal to it.
        setText(title);
        setAccessibleName(title);
    }
    if (m_status->text() != status)
        m_status->setText(status);
    // An empty status hides its label, so the title gets that width too.
    m_status->setVisible(!status.isEmpty());
}

QSize FolderRow::sizeHint() const
{
    // The height follows from the labels plus the row's padding: with a 16 pixel icon it is at
    // least 5 + 16 + 5 = 26. The vertical policy is fixed, so rows keep this height and don't
    // stretch.
    return layout()->sizeHint();
}

void FolderRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // paintEvent() reads underMouse(), so entering and leaving must each ask for a repaint or the
    // hover fill would appear late or linger.
    update();
}

void FolderRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void FolderRow::paintEvent(QPaintEvent *)
{
    // A plain button: only a faint fill while the pointer is over it or it is pressed.
    if (!underMouse() && !isDown() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed gives the stronger fill of 0.12. Hover and keyboard focus share 0.06, so a row
    // reached with the Tab key is marked as well.
    const qreal opacity = isDown() ? 0.12 : 0.06;
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::primary), opacity));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

FolderView::FolderView(HolletModel *model, QString nodeID, QWidget *parent)
    : QWidget(parent), m_model(model), m_nodeID(std::move(nodeID))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);
    stack->setAlignment(Qt::AlignTop);

    // Verifying: a busy indicator and its text, no commands.
    m_verifying = new QWidget;
    {
        auto *layout = new QHBoxLayout(m_verifying);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *busy = new QProgressBar;
        // An equal minimum and maximum of 0 makes Qt show a moving bar with no percentage, as the
        // time verification takes is not known.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(64, 8);
        busy->setAccessibleName(verifyingText);
        QLabel *text = TextStyle::plainLabel(verifyingText);
        text->setAccessibleName(verifyingText);
        layout->addWidget(busy);
        layout->addWidget(text);
        layout->addStretch(1);
    }
    stack->addWidget(m_verifying);

    // Detached.
    m_detached = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_detached);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        layout->addWidget(headline(detachedTitle, &m_detachedIcon));
        layout->addWidget(secondaryText(detachedText));
        QHBoxLayout *buttons = buttonRow(layout);
        QPushButton *reconnect = button(reconnectLabel);
        // The handlers read the stored copies at the time of the click, not when they are
        // connected, so they act on what the latest refresh() found. The checks cover a copy that
        // is still empty.
        connect(reconnect, &QPushButton::clicked, this, [this] {
            if (m_attached)
                m_model->reconnect(*m_attached);
        });
        m_hide = button(hideLabel);
        m_hide->setToolTip(hideHelp);
        connect(m_hide, &QPushButton::clicked, this, [this] {
            if (m_node)
                m_model->action(QStringLiteral("source.archive"), *m_node);
        });
        buttons->addWidget(reconnect);
        buttons->addWidget(m_hide);
        buttons->addStretch(1);
    }
    stack->addWidget(m_detached);

    // Connected, also for a folder without an attached folder.
    m_connected = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_connected);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        QLabel *icon = nullptr;
        layout->addWidget(headline(connectedTitle, &icon));
        setSymbol(icon, QStringLiteral("folder.badge.gearshape"));
        layout->addWidget(secondaryText(connectedText));
        m_error = TextStyle::plainLabel();
        m_error->setAccessibleName(errorName);
        m_error->setWordWrap(true);
        m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        TextStyle::apply(m_error, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::orange);
        layout->addWidget(m_error);
        QHBoxLayout *buttons = buttonRow(layout);
        QPushButton *reveal = button(revealLabel);
        // The model takes its selected node: the view is shown only for it.
        connect(reveal, &QPushButton::clicked, this, [this] { m_model->reveal(); });
        m_refresh = button(refreshLabel);
        connect(m_refresh, &QPushButton::clicked, this,
                [this] { m_model->action(QStringLiteral("source.refresh")); });
        m_detach = button(detachLabel);
        connect(m_detach, &QPushButton::clicked, this, [this] {
            if (m_node)
                m_model->action(QStringLiteral("source.detach"), *m_node);
        });
        buttons->addWidget(reveal);
        buttons->addWidget(m_refresh);
        buttons->addWidget(m_detach);
        buttons->addStretch(1);
    }
    stack->addWidget(m_connected);

    // The attached folder's sort order, shown and changed from any of its folders.
    m_sortBlock = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_sortBlock);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        QLabel *label = TextStyle::plainLabel(sortLabel);
        m_sort = new QComboBox;
        m_sort->setAccessibleName(sortLabel);
        m_sort->setMaximumWidth(sortMaxWidth);
        m_sort->addItem(QStringLiteral("Name A–Z"), QStringLiteral("name_asc"));
        m_sort->addItem(QStringLiteral("Name Z–A"), QStringLiteral("name_desc"));
        label->setBuddy(m_sort);
        connect(m_sort, &QComboBox::activated, this, &FolderView::chooseSort);
        row->addWidget(label);
        row->addWidget(m_sort, 1);
        auto *bounded = new QWidget;
        bounded->setLayout(row);
        // Bounds the label and picker together: with a label 50 pixels wide the pair gets at most
        // 240 + 50 + 12 = 302 pixels. Without it the stretching picker's row would spread over the
        // full width.
        bounded->setMaximumWidth(sortMaxWidth + label->sizeHint().width() + 12);
        layout->addWidget(bounded, 0, Qt::AlignLeft);
        QLabel *caption = TextStyle::plainLabel(sortCaption);
        caption->setWordWrap(true);
        TextStyle::apply(caption, TextStyle::Font::caption, QFont::Normal,
                         TextStyle::Colour::secondary);
        layout->addWidget(caption);
    }
    stack->addWidget(m_sortBlock);

    stack->addWidget(TextStyle::divider());

    auto *rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    stack->addWidget(rows);

    // Any of these can change the header, the order or the rows, so they share one full refresh.
    // The direct call below fills the view the first time, without waiting for a signal.
    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged,
                        &HolletModel::verifyingFoldersChanged})
        connect(model, signal, this, &FolderView::refresh);
    refresh();
}

void FolderView::refresh()
{
    // The shared pointer keeps this index alive while the node pointer into it is used. The node
    // is then copied, as the pointer must not outlast this call.
    const std::shared_ptr<const OutlineIndex> index = m_model->outlineIndex();
    const HolletNode *node = index ? index->node(m_nodeID) : nullptr;
    if (!node)
        return; // gone: the document area replaces this view
    m_node = *node;
    m_attached = m_model->attachment(*m_node);

    // The header: verifying, then detached, then connected.
    const bool ownFolder = m_attached && isKind(*m_attached, u"attachment");
    // Verifying wins over a detached status, so no commands are offered while the folder is being
    // checked. For a subfolder the state is that of the folder it belongs to: below a detached
    // folder it shows the detached header too.
    if (m_attached && m_model->verifyingFolders().contains(m_attached->id))
        m_header = Header::verifying;
    else if (ownFolder &&
             (hasStatus(*m_attached, u"detached") || hasStatus(*m_attached, u"archived")))
        m_header = Header::detached;
    else
        m_header = Header::connected;
    m_verifying->setVisible(m_header == Header::verifying);
    m_detached->setVisible(m_header == Header::detached);
    m_connected->setVisible(m_header == Header::connected);

    if (m_header == Header::detached) {
        const QString folderSymbol = symbol(*m_attached);
        if (folderSymbol != m_detachedSymbol) {
            m_detachedSymbol = folderSymbol;
            setSymbol(m_detachedIcon, folderSymbol);
        }
        // Hiding the reminder is offered only on the detached folder itself. A subfolder has a
        // different id, and an archived folder has already left the detached status, so both show
        // just the reconnect button.
        m_hide->setVisible(Text::same(m_attached->id, m_node->id) &&
                           hasStatus(*m_attached, u"detached"));
    }
    if (m_header == Header::connected) {
        if (m_error->text() != m_node->error)
            m_error->setText(m_node->error);
        m_error->setVisible(!m_node->error.isEmpty());
        // Refresh and detach act on a whole attached folder, so a subfolder or plain folder keeps
        // only the reveal button.
        const bool attachment = isKind(*m_node, u"attachment");
        m_refresh->setVisible(attachment);
        m_detach->setVisible(attachment);
    }

    // The picker shows the stored order; the user's choice goes through chooseSort only.
    m_sortBlock->setVisible(bool(m_attached));
    if (m_attached) {
        // The stored order is matched against the items' data, not their labels: "name_desc" gives
        // index 1. An order not in the list gives -1, which leaves the picker blank instead of
        // showing a wrong choice.
        const int at = m_sort->findData(m_attached->sourceSort());
        if (m_sort->currentIndex() != at) {
            const QSignalBlocker blocker(m_sort);
            m_sort->setCurrentIndex(at);
        }
    }

    QList<Child> children;
    for (const HolletNode &child : m_model->orderedChildren(m_node->id))
        children.append({child.id, child.title, symbol(child), child.status});
    showChildren(children);
}

void FolderView::showChildren(const QList<Child> &children)
{
    // An attached folder may hold thousands of documents and the snapshot is read every few
    // seconds: rows are made anew only when the children shown change, and otherwise updated in
    // place where their texts changed.
    bool same = children.size() == m_rows.size();
    // Compares ids position by position, so order counts: going from a, b to b, a rebuilds the
    // rows, while a new title for b leaves them in place. The size test comes first and keeps the
    // index within both lists.
    for (qsizetype i = 0; same && i < children.size(); ++i)
        same = children[i].id == m_rows[i]->id();
    if (!same) {
        // Holds back painting until the new rows are in, so a long list doesn't flicker or repaint
        // row by row.
        setUpdatesEnabled(false);
        for (FolderRow *row : std::as_const(m_rows)) {
            m_rowsLayout->removeWidget(row);
            // Deletion waits for the event loop, so a row still handling an event is not destroyed
            // under it. Until then it remains a child widget, and hiding it keeps it from being
            // drawn over the new rows.
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        for (const Child &child : children) {
            auto *row = new FolderRow(child.id);
            const QString id = child.id;
            // The id is captured by value: the child list belongs to the caller and is gone when
            // the click comes.
            connect(row, &FolderRow::clicked, this, [this, id] { m_model->select(id); });
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
        setUpdatesEnabled(true);
    }
    // Here there is one row per child in the same order, whether the rows were kept or rebuilt, so
    // one index serves both lists.
    for (qsizetype i = 0; i < children.size(); ++i)
        m_rows[i]->display(children[i].title, children[i].symbol, children[i].status);
}

void FolderView::chooseSort(int index)
{
    // Choosing the order already stored sends nothing. After any other choice the picker shows it
    // at once, and the refresh at the end of the request sets it back if the model did not take
    // it.
    const QString order = m_sort->itemData(index).toString();
    if (!m_attached || order == m_attached->sourceSort())
        return;
    // The attached folder as the view last saw it, so its revision is the one expected.
    sortThenShow(this, m_model, *m_attached, order);
}

/*
 * Builds the inbox pane once, then redraws it from the state its Inbox holds. User input travels
 * one way, as calls on the Inbox; the display follows the other way, when the Inbox signals a
 * change and render sets the pickers, error line, main page, rows and detail again. m_syncing
 * keeps those redraws from being taken for user input. Reading begins when the pane is first
 * shown, not when it is built.
 */
#include "review/inboxworkspace.h"

#include "core/reviewdate.h"
#include "model/holletmodel.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "review/changedsourcedetail.h"
#include "review/inbox.h"
#include "review/inboxlist.h"
#include "review/proposaldetail.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the status picker and the test for the decision line in renderRows, so the two use the
// same value.
const QString appliedState = QStringLiteral("applied");

// Label → value, in picker order.
const QList<std::pair<QString, QString>> &kindEntries()
{
    // Built on the first call because Inbox::sourcesKind is a static defined elsewhere, and the
    // order in which statics of different source files are initialized is not fixed. A
    // namespace-level list could copy it too early.
    static const QList<std::pair<QString, QString>> entries{
        {QStringLiteral("All changes"), QStringLiteral("all")},
        {QStringLiteral("Content changes"), QStringLiteral("content")},
        {QStringLiteral("Source checks"), QStringLiteral("source_check")},
        {QStringLiteral("Document text"), QStringLiteral("document_text")},
        {QStringLiteral("Changed sources"), Inbox::sourcesKind},
    };
    return entries;
}

const QList<std::pair<QString, QString>> &stateEntries()
{
    static const QList<std::pair<QString, QString>> entries{
        {QStringLiteral("Pending"), QStringLiteral("pending")},
        {QStringLiteral("Applied"), appliedState},
        {QStringLiteral("Rejected"), QStringLiteral("rejected")},
    };
    return entries;
}

// Counts the sources with a status other than "checked": three sources of which one is "checked"
// give 2, and a page without sources gives 0.
int notChecked(const SourceStatus &page)
{
    return int(std::count_if(page.sources.cbegin(), page.sources.cend(),
                             [](const SourceState &s) { return s.status != u"checked"; }));
}

// The value is stored as item data, which the picker's slot reads back and render searches with
// findData. The entries are added before any slot is connected, so the jump from no index to the
// first one does not set a filter.
QComboBox *picker(const QString &name, int width,
                  const QList<std::pair<QString, QString>> &entries, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setAccessibleName(name);
    box->setFixedWidth(width);
    for (const auto &[label, value] : entries)
        box->addItem(label, value);
    return box;
}

} // namespace

// The Inbox is created in the initializer list because the build functions connect widgets to it.
// As a child of the pane it is deleted along with it.
InboxWorkspace::InboxWorkspace(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_inbox(new Inbox(model, this))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(buildHeader());

    m_message = TextStyle::plainLabel(QString(), TextStyle::Font::callout,
                                      TextStyle::Colour::red);
    m_message->setAccessibleName(QStringLiteral("Inbox error"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setContentsMargins(16, 0, 16, 8);
    m_message->hide();
    root->addWidget(m_message);
    root->addWidget(TextStyle::divider());

    m_main = new QStackedWidget(this);
    root->addWidget(m_main, 1);

    // The split view: the list column, a divider, the detail area.
    auto *splitView = new QWidget;
    auto *split = new QHBoxLayout(splitView);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    split->addWidget(buildList());
    auto *rule = new QFrame;
    rule->setFrameShape(QFrame::VLine);
    rule->setFixedWidth(1);
    rule->setStyleSheet(QStringLiteral("color: palette(mid);"));
    split->addWidget(rule);
    split->addWidget(buildDetailArea(), 1);

    // The order of these three calls fixes the page numbers render uses: 0 for the split view, 1
    // for loading, 2 for the blank page.
    m_main->addWidget(splitView);
    m_main->addWidget(new WorkspaceLoading(QStringLiteral("Loading Inbox…")));
    m_main->addWidget(new QWidget); // the empty space under a failed first load

    // Connected only after all the widgets exist, since render touches nearly all of them through
    // plain pointers.
    connect(m_inbox, &Inbox::changed, this, &InboxWorkspace::render);
    // Titles follow the workspace's nodes.
    connect(model, &HolletModel::snapshotChanged, this, &InboxWorkspace::renderRows);
    render();
}

InboxWorkspace::~InboxWorkspace() = default;

QHBoxLayout *InboxWorkspace::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 10);
    header->setSpacing(8);
    auto *heading = TextStyle::plainLabel(QStringLiteral("Inbox"), this);
    TextStyle::apply(heading, TextStyle::Font::title2, QFont::DemiBold);
    header->addWidget(heading);
    header->addStretch(1);

    m_kindPicker = picker(QStringLiteral("Change type"), 170, kindEntries(), this);
    header->addWidget(m_kindPicker);
    m_statePicker = picker(QStringLiteral("Change status"), 110, stateEntries(), this);
    header->addWidget(m_statePicker);

    m_refresh = new QToolButton(this);
    m_refresh->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Refresh inbox"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh inbox"));
    m_refresh->setAutoRaise(true);
    header->addWidget(m_refresh);

    // render moves the index too, which emits this same signal; the m_syncing test stops that from
    // setting the filter again in the middle of a redraw. Index -1 stands for a value the picker
    // does not list and must not be passed on.
    connect(m_kindPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncing && index >= 0)
            m_inbox->setKind(m_kindPicker->itemData(index).toString());
    });
    connect(m_statePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncing && index >= 0)
            m_inbox->setState(m_statePicker->itemData(index).toString());
    });
    // Passing true has the open proposal read again along with the list, even if nothing suggests
    // that it changed.
    connect(m_refresh, &QToolButton::clicked, m_inbox,
            [inbox = m_inbox] { detach(inbox->load(true), inbox); });
    return header;
}

QWidget *InboxWorkspace::buildList()
{
    m_listColumn = new QWidget;
    auto *column = new QVBoxLayout(m_listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new InboxListModel(this);
    m_listView = new QListView;
    m_listView->setAccessibleName(QStringLiteral("Changes"));
    m_listView->setModel(m_list);
    // A view does not take ownership of its delegate, so the parent given here is what gets it
    // deleted.
    m_listView->setItemDelegate(new InboxRowDelegate(m_listView));
    // Row heights depend on the width through title wrapping, so the rows must be laid out again
    // when the view is resized.
    m_listView->setResizeMode(QListView::Adjust);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view keeps no selection of its own. The highlight comes from SelectedRole, so it shows
    // what the Inbox has open rather than what was last clicked.
    m_listView->setSelectionMode(QAbstractItemView::NoSelection);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setMouseTracking(true);
    column->addWidget(m_listView, 1);
    m_empty = TextStyle::plainLabel(QString(), TextStyle::Font::callout,
                                    TextStyle::Colour::secondary);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(12, 12, 12, 12);
    m_empty->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    column->addWidget(m_empty);
    m_loadOlder = new QPushButton(QStringLiteral("Load older"));
    m_loadOlder->setAccessibleName(QStringLiteral("Load older"));
    column->addWidget(m_loadOlder, 0, Qt::AlignHCenter);
    column->addStretch(0);

    connect(m_loadOlder, &QPushButton::clicked, m_inbox, &Inbox::loadOlder);
    // The id is a document id in the changed sources list and a proposal id otherwise, so the
    // current kind decides which call receives it.
    connect(m_listView, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(InboxListModel::IdRole).toString();
        if (m_inbox->kind() == Inbox::sourcesKind)
            m_inbox->openPage(id);
        else
            detach(m_inbox->select(id), m_inbox);
    });
    return m_listColumn;
}

// The placeholder and the open detail share this layout; renderDetail adds the detail view and
// hides the placeholder while one is open.
QWidget *InboxWorkspace::buildDetailArea()
{
    auto *detailArea = new QWidget;
    m_detailLayout = new QVBoxLayout(detailArea);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QWidget;
    auto *placeholder = new QVBoxLayout(m_placeholder);
    placeholder->addStretch(1);
    auto *tray = new QLabel;
    tray->setPixmap(SymbolIcons::icon(QStringLiteral("tray")).pixmap(30, 30, QIcon::Disabled));
    tray->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(tray);
    m_placeholderText =
        TextStyle::plainLabel(QString(), TextStyle::Font::body, TextStyle::Colour::secondary);
    m_placeholderText->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(m_placeholderText);
    placeholder->addStretch(1);
    m_detailLayout->addWidget(m_placeholder);
    return detailArea;
}

// Show events can come more than once in the pane's life, for instance after it was hidden, so
// start() has to bear repeated calls.
void InboxWorkspace::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_inbox->start();
}

void InboxWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    // The list takes about a third of the pane, held between 220 and 280: a width of 600 gives
    // 198, raised to 220; 750 gives 247; 1000 gives 330, cut to 280. The detail area gets the
    // rest.
    m_listColumn->setFixedWidth(std::min(std::max(int(0.33 * w), 220), 280));
}

void InboxWorkspace::render()
{
    m_syncing = true;
    m_kindPicker->setCurrentIndex(m_kindPicker->findData(m_inbox->kind())); // -1: blank
    m_statePicker->setCurrentIndex(m_statePicker->findData(m_inbox->state()));
    m_syncing = false;
    // The status filter applies to proposals only, so it is hidden for changed sources.
    m_statePicker->setVisible(m_inbox->kind() != Inbox::sourcesKind);

    // A failed request takes precedence over a failed load. Both getters return references of the
    // same type, so this binds to the Inbox's own member and makes no copy.
    const std::optional<QString> &message =
        m_inbox->error() ? m_inbox->error() : m_inbox->loadError();
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());

    // An open proposal or page keeps the split view up while the list for new filters is still on
    // its way. With nothing to show, a load error selects the blank page under the message, and
    // otherwise the loading page appears.
    if (m_inbox->current() || m_inbox->detail() || m_inbox->sourcePage())
        m_main->setCurrentIndex(0);
    else
        m_main->setCurrentIndex(m_inbox->loadError() ? 2 : 1);
    renderRows();
    renderDetail();
}

// Builds the full row list on each call and leaves it to setRows to drop an unchanged one. While
// the list on hand belongs to other filters, both the rows and the empty text stay blank, so
// neither old rows nor a premature "No pending changes." is shown.
void InboxWorkspace::renderRows()
{
    const bool listed = m_inbox->current();
    const bool pages = m_inbox->kind() == Inbox::sourcesKind;
    QList<InboxRow> rows;
    QString empty;
    if (listed && pages) {
        for (const SourceStatus &page : m_inbox->sources()) {
            InboxRow row;
            row.id = page.document_id;
            row.page = true;
            row.caption = QStringLiteral("Changed sources");
            row.title = page.title;
            row.details.append(QStringLiteral("%1 source(s) need attention").arg(notChecked(page)));
            rows.append(row);
        }
        if (rows.isEmpty())
            empty = QStringLiteral("No tracked pages need a source check.");
    } else if (listed) {
        const QLocale locale = QLocale::system();
        const QTimeZone zone = QTimeZone::systemTimeZone();
        for (const ReviewItem &item : m_inbox->items()) {
            InboxRow row;
            row.id = item.id;
            row.source = item.kind == u"source_check";
            row.documentText = item.kind == u"document_text";
            row.title = m_inbox->title(item);
            row.details.append(item.actor_name + QStringLiteral(" · ") +
                               ReviewDate::text(item.created_at, locale, zone));
            // Only applied proposals get this extra line; a rejected one shows just its author and
            // date.
            if (item.state == appliedState)
                row.details.append(Inbox::decision(item));
            rows.append(row);
        }
        if (rows.isEmpty())
            empty = QStringLiteral("No ") + m_inbox->state() + QStringLiteral(" changes.");
    }
    m_list->setRows(rows);
    const std::optional<ReviewItem> &detail = m_inbox->detail();
    const std::optional<SourceStatus> &page = m_inbox->sourcePage();
    // Follows setRows so that the highlight is signalled for the rows now listed. An open proposal
    // goes before a page, and an empty id clears the highlight.
    m_list->setSelected(detail ? detail->id : page ? page->document_id : QString());
    m_listView->setVisible(!rows.isEmpty());
    m_empty->setText(empty);
    m_empty->setVisible(!empty.isEmpty());
    // A full list suggests that more may exist: with 2 pages of 100, 200 items show the button and
    // 150 hide it. Exactly 200 shows it even when nothing older is left.
    m_loadOlder->setVisible(listed && !pages &&
                            m_inbox->items().size() >= m_inbox->pages() * Inbox::pageSize);
}

// m_detailKey records what the detail view was built for. Its "proposal" or "page" prefix keeps
// the two apart even if their ids were equal.
void InboxWorkspace::renderDetail()
{
    m_placeholderText->setText(m_inbox->kind() == Inbox::sourcesKind
                                   ? QStringLiteral("Select a page to inspect its sources.")
                                   : QStringLiteral("Select a change to review."));
    if (const std::optional<ReviewItem> &detail = m_inbox->detail()) {
        const QString key = QStringLiteral("proposal\n") + detail->id;
        auto *shown = qobject_cast<ProposalDetail *>(m_detailView.data());
        // The same proposal keeps its widget and only receives the new item, so a poll does not
        // rebuild the view under the user. Another proposal, or a view that is gone, leads to a
        // new widget.
        if (key == m_detailKey && shown) {
            shown->setItem(*detail);
        } else {
            // m_detailView is a QPointer, so it becomes null when the widget is deleted, and
            // deleting it while null does nothing.
            delete m_detailView;
            m_detailKey = key;
            m_detailView = new ProposalDetail(m_inbox, *detail);
            m_detailLayout->addWidget(m_detailView);
        }
        m_placeholder->setVisible(false);
        return;
    }

    // A changed page is keyed by its id: another page builds a fresh detail, which reads and
    // records the page's sources itself.
    const std::optional<SourceStatus> &page = m_inbox->sourcePage();
    const QString key = page ? QStringLiteral("page\n") + page->document_id : QString();
    // An empty key means that nothing is open: it differs from the former key once, which removes
    // the old view, and later calls do nothing. The second test rebuilds a page's view if the
    // widget was destroyed while its key stayed.
    if (key != m_detailKey || (!key.isEmpty() && !m_detailView)) {
        delete m_detailView;
        m_detailKey = key;
        if (!key.isEmpty()) {
            m_detailView = new ChangedSourceDetail(m_inbox->model(), page->document_id);
            m_detailLayout->addWidget(m_detailView);
        }
    }
    m_placeholder->setVisible(key.isEmpty());
}

#include "inboxworkspace.h"

#include "changebadge.h"
#include "changedsourcedetail.h"
#include "comparisonview.h"
#include "coreclient.h"
#include "holletmodel.h"
#include "inboxlist.h"
#include "proposaldetail.h"
#include "reviewdate.h"
#include "reviewheader.h"
#include "symbolicons.h"
#include "text.h"
#include "textstyle.h"
#include "workspaceloading.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <chrono>

namespace {

const QString sourcesKind = QStringLiteral("sources");
const QString pendingState = QStringLiteral("pending");
const QString appliedState = QStringLiteral("applied");
constexpr int pageSize = 100;
constexpr std::chrono::milliseconds pollInterval{3000};

// Label → value, in picker order.
const QList<std::pair<QString, QString>> &kindEntries()
{
    static const QList<std::pair<QString, QString>> entries{
        {QStringLiteral("All changes"), QStringLiteral("all")},
        {QStringLiteral("Content changes"), QStringLiteral("content")},
        {QStringLiteral("Source checks"), QStringLiteral("source_check")},
        {QStringLiteral("Document text"), QStringLiteral("document_text")},
        {QStringLiteral("Changed sources"), sourcesKind},
    };
    return entries;
}

const QList<std::pair<QString, QString>> &stateEntries()
{
    static const QList<std::pair<QString, QString>> entries{
        {QStringLiteral("Pending"), pendingState},
        {QStringLiteral("Applied"), appliedState},
        {QStringLiteral("Rejected"), QStringLiteral("rejected")},
    };
    return entries;
}

// Runs a task to its end without anyone waiting for it.
void detach(QCoro::Task<> task, QObject *context)
{
    QCoro::connect(std::move(task), context, [] {});
}

QLabel *plainLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

int notChecked(const SourceStatus &page)
{
    return int(std::count_if(page.sources.cbegin(), page.sources.cend(),
                             [](const SourceState &s) { return s.status != u"checked"; }));
}

} // namespace

QString InboxWorkspace::decision(const ReviewItem &item)
{
    // Exact, case-sensitive values: "Agent" is not "agent".
    const QString kind = item.decision_kind.value_or(QString());
    if (kind == u"agent") {
        return item.state == u"rejected" ? QStringLiteral("Rejected by reviewing agent")
                                         : QStringLiteral("Accepted by reviewing agent");
    }
    if (kind == u"partial")
        return QStringLiteral("Partially accepted by you");
    if (kind == u"human")
        return QStringLiteral("Accepted by you");
    if (kind == u"owner")
        return QStringLiteral("Applied by you");
    if (kind == u"policy")
        return QStringLiteral("Applied under connection policy");
    return Text::capitalized(item.state);
}

InboxWorkspace::InboxWorkspace(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 10);
    header->setSpacing(8);
    auto *heading = plainLabel(QStringLiteral("Inbox"), this);
    TextStyle::apply(heading, TextStyle::Font::title2, QFont::DemiBold);
    header->addWidget(heading);
    header->addStretch(1);

    m_kindPicker = new QComboBox(this);
    m_kindPicker->setAccessibleName(QStringLiteral("Change type"));
    m_kindPicker->setFixedWidth(170);
    for (const auto &[label, value] : kindEntries())
        m_kindPicker->addItem(label, value);
    header->addWidget(m_kindPicker);

    m_statePicker = new QComboBox(this);
    m_statePicker->setAccessibleName(QStringLiteral("Change status"));
    m_statePicker->setFixedWidth(110);
    for (const auto &[label, value] : stateEntries())
        m_statePicker->addItem(label, value);
    header->addWidget(m_statePicker);

    m_refresh = new QToolButton(this);
    m_refresh->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Refresh inbox"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh inbox"));
    m_refresh->setAutoRaise(true);
    header->addWidget(m_refresh);
    root->addLayout(header);

    m_message = plainLabel(QString(), this);
    m_message->setAccessibleName(QStringLiteral("Inbox error"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setContentsMargins(16, 0, 16, 8);
    TextStyle::apply(m_message, TextStyle::Font::callout, QFont::Normal, TextStyle::Colour::red);
    m_message->hide();
    root->addWidget(m_message);
    root->addWidget(TextStyle::divider());

    m_main = new QStackedWidget(this);
    root->addWidget(m_main, 1);

    // The split view: the list column, a divider, the detail area.
    m_split = new QWidget;
    auto *split = new QHBoxLayout(m_split);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    m_listColumn = new QWidget;
    auto *column = new QVBoxLayout(m_listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new InboxListModel(this);
    m_listView = new QListView;
    m_listView->setAccessibleName(QStringLiteral("Changes"));
    m_listView->setModel(m_list);
    m_listView->setItemDelegate(new InboxRowDelegate(m_listView));
    m_listView->setResizeMode(QListView::Adjust);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setSelectionMode(QAbstractItemView::NoSelection);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setMouseTracking(true);
    column->addWidget(m_listView, 1);
    m_empty = plainLabel(QString());
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(12, 12, 12, 12);
    m_empty->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    TextStyle::apply(m_empty, TextStyle::Font::callout, QFont::Normal,
                     TextStyle::Colour::secondary);
    column->addWidget(m_empty);
    m_loadOlder = new QPushButton(QStringLiteral("Load older"));
    m_loadOlder->setAccessibleName(QStringLiteral("Load older"));
    column->addWidget(m_loadOlder, 0, Qt::AlignHCenter);
    column->addStretch(0);
    split->addWidget(m_listColumn);

    auto *rule = new QFrame;
    rule->setFrameShape(QFrame::VLine);
    rule->setFixedWidth(1);
    rule->setStyleSheet(QStringLiteral("color: palette(mid);"));
    split->addWidget(rule);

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
    m_placeholderText = plainLabel(QString());
    m_placeholderText->setAlignment(Qt::AlignCenter);
    TextStyle::apply(m_placeholderText, TextStyle::Font::body, QFont::Normal,
                     TextStyle::Colour::secondary);
    placeholder->addWidget(m_placeholderText);
    placeholder->addStretch(1);
    m_detailLayout->addWidget(m_placeholder);
    split->addWidget(detailArea, 1);

    m_main->addWidget(m_split);
    m_main->addWidget(new WorkspaceLoading(QStringLiteral("Loading Inbox…")));
    m_main->addWidget(new QWidget); // the empty space under a failed first load

    connect(m_kindPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncing && index >= 0)
            setKind(m_kindPicker->itemData(index).toString());
    });
    connect(m_statePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_syncing && index >= 0)
            setState(m_statePicker->itemData(index).toString());
    });
    connect(m_refresh, &QToolButton::clicked, this, [this] { detach(load(true), this); });
    connect(m_loadOlder, &QPushButton::clicked, this, [this] {
        ++m_pages;
        followKey();
        update();
    });
    connect(m_listView, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(InboxListModel::IdRole).toString();
        if (m_kind == sourcesKind)
            openPage(id);
        else
            detach(select(id), this);
    });
    connect(m_model, &HolletModel::inboxProposalIDChanged, this, [this] {
        if (const std::optional<QString> id = m_model->inboxProposalID(); id && m_shown)
            handOver(*id);
    });
    // Titles follow the workspace's nodes.
    connect(m_model, &HolletModel::snapshotChanged, this, [this] { updateRows(); });
    connect(m_model, &HolletModel::holletIDChanged, this, [this] {
        followKey();
        update();
    });
    update();
}

InboxWorkspace::~InboxWorkspace()
{
    *m_alive = false;
    if (m_poll)
        m_poll->cancel();
}

QString InboxWorkspace::queryKey() const
{
    return m_model->holletID().value_or(QString()) + u':' + m_kind + u':' + m_state;
}

QString InboxWorkspace::filterKey() const
{
    return queryKey() + u':' + QString::number(m_pages);
}

bool InboxWorkspace::current() const
{
    return m_loadedFilter && *m_loadedFilter == queryKey();
}

QString InboxWorkspace::title(const ReviewItem &item) const
{
    if (item.display_title)
        return *item.display_title;
    if (item.target_id) {
        if (const std::optional<HolletNode> node = m_model->node(*item.target_id))
            return node->title;
    }
    return QStringLiteral("New document");
}

void InboxWorkspace::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    kindChanged();
}

void InboxWorkspace::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    stateChanged(state);
}

void InboxWorkspace::kindChanged()
{
    clear();
}

void InboxWorkspace::stateChanged(const QString &state)
{
    m_pages = 1;
    if (m_detail && m_detail->state == state) {
        followKey();
        update();
        return;
    }
    clear();
}

void InboxWorkspace::clear()
{
    ++m_selectionGeneration;
    m_detail.reset();
    m_sourcePage.reset();
    m_note.clear();
    m_pages = 1;
    m_error.reset();
    m_loadError.reset();
    followKey();
    update();
}

void InboxWorkspace::openPage(const QString &documentID)
{
    for (const SourceStatus &page : std::as_const(m_sources)) {
        if (page.document_id == documentID) {
            m_sourcePage = page;
            m_detail.reset();
            update();
            return;
        }
    }
}

void InboxWorkspace::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    startPoll();
    if (const std::optional<QString> id = m_model->inboxProposalID())
        handOver(*id);
}

void InboxWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    m_listColumn->setFixedWidth(std::min(std::max(int(0.33 * w), 220), 280));
}

void InboxWorkspace::handOver(const QString &id)
{
    auto run = [](QPointer<InboxWorkspace> self, QPointer<HolletModel> model,
                  QString id) -> QCoro::Task<> {
        if (self)
            co_await self->select(id);
        // Cleared once the selection has ended, opened or not.
        if (model)
            model->setInboxProposalID(std::nullopt);
    };
    detach(run(this, m_model, id), m_model);
}

void InboxWorkspace::followKey()
{
    if (m_shown && filterKey() != m_pollKey)
        startPoll();
}

void InboxWorkspace::startPoll()
{
    if (m_poll)
        m_poll->cancel();
    m_pollKey = filterKey();
    QPointer<InboxWorkspace> self(this);
    Clock *clock = m_model->clock();
    m_poll = TaskHandle<>::start([self, clock](TaskHandle<> handle) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->loadIn(false, handle);
        for (;;) {
            if (handle.isCancelled() || !self)
                co_return;
            co_await clock->sleep(pollInterval);
            if (handle.isCancelled() || !self)
                co_return;
            co_await self->loadIn(false, handle);
        }
    });
}

QCoro::Task<> InboxWorkspace::load(bool refreshDetail)
{
    return loadIn(refreshDetail, std::nullopt);
}

QCoro::Task<> InboxWorkspace::loadIn(bool refreshDetail, std::optional<TaskHandle<>> task)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    struct Ended
    {
        std::shared_ptr<bool> alive;
        int *count;
        ~Ended()
        {
            if (*alive)
                ++*count;
        }
    } ended{alive, &m_loadsEnded};
    const QString key = filterKey();
    CoreClient *core = m_model->core();
    auto stale = [&] { return !*alive || (task && task->isCancelled()) || filterKey() != key; };
    auto failed = [&](const QString &sentence) {
        m_loadError = sentence;
        update();
    };

    if (m_kind == sourcesKind) {
        const QJsonObject params{{QStringLiteral("holletId"), *hollet}};
        CoreOutcome<QList<SourceStatus>> outcome =
            co_await core->attempt<QList<SourceStatus>>(QStringLiteral("sources.changes"), params);
        if (stale())
            co_return;
        if (!outcome) {
            failed(outcome.failure);
            co_return;
        }
        m_loadError.reset();
        m_loadedFilter = queryKey();
        m_sources = std::move(*outcome.value);
        if (m_sourcePage) {
            std::optional<SourceStatus> fresh;
            for (const SourceStatus &page : std::as_const(m_sources)) {
                if (page.document_id == m_sourcePage->document_id) {
                    fresh = page;
                    break;
                }
            }
            m_sourcePage = std::move(fresh);
        }
        update();
        co_return;
    }

    const QString kind = m_kind;
    const QString state = m_state;
    const int pages = m_pages;
    QList<ReviewItem> collected;
    for (int index = 0; index < pages; ++index) {
        const QJsonObject params{{QStringLiteral("holletId"), *hollet},
                                 {QStringLiteral("state"), state},
                                 {QStringLiteral("kind"), kind},
                                 {QStringLiteral("offset"), index * pageSize}};
        CoreOutcome<QList<ReviewItem>> outcome =
            co_await core->attempt<QList<ReviewItem>>(QStringLiteral("review.list"), params);
        if (stale())
            co_return;
        if (!outcome) {
            failed(outcome.failure);
            co_return;
        }
        const qsizetype count = outcome->size();
        collected += std::move(*outcome.value);
        if (count < pageSize)
            break;
    }
    m_loadError.reset();
    m_loadedFilter = queryKey();
    m_items = std::move(collected);

    // Whether the open proposal is read again.
    if (m_deciding || !m_detail || m_detail->state != m_state) {
        update();
        co_return;
    }
    const ReviewItem *match = nullptr;
    for (const ReviewItem &item : std::as_const(m_items)) {
        if (item.id == m_detail->id) {
            match = &item;
            break;
        }
    }
    if (!refreshDetail && match &&
        (m_detail->state != pendingState || m_detail->review_revision == match->review_revision)) {
        update();
        co_return;
    }
    const QString id = m_detail->id;
    update();
    const QJsonObject params{{QStringLiteral("holletId"), *hollet},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("threeWay"), true}};
    CoreOutcome<ReviewItem> read =
        co_await core->attempt<ReviewItem>(QStringLiteral("review.read"), params);
    if (stale())
        co_return;
    if (!read) {
        failed(read.failure);
        co_return;
    }
    if (m_deciding || !m_detail || m_detail->id != id)
        co_return;
    m_detail = std::move(*read.value);
    m_error.reset();
    update();
}

QCoro::Task<> InboxWorkspace::select(QString id)
{
    const std::shared_ptr<bool> alive = m_alive;
    const qint64 generation = ++m_selectionGeneration;
    const std::optional<QString> hollet = m_model->holletID();
    HolletModel *model = m_model;
    const QJsonObject params{{QStringLiteral("holletId"), hollet.value_or(QString())},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("threeWay"), true}};
    CoreOutcome<ReviewItem> read =
        co_await model->core()->attempt<ReviewItem>(QStringLiteral("review.read"), params);
    if (!*alive)
        co_return;
    if (!read) {
        if (generation == m_selectionGeneration) {
            m_error = read.failure;
            update();
        }
        co_return;
    }
    if (generation != m_selectionGeneration || m_model->holletID() != hollet)
        co_return;
    const QString formerState = m_state;
    m_detail = std::move(*read.value);
    m_state = m_detail->state;
    m_sourcePage.reset();
    m_note.clear();
    m_error.reset();
    // The filter follows the opened proposal's state, through its own handler.
    if (m_state != formerState)
        stateChanged(m_state);
    else
        update();
}

void InboxWorkspace::update()
{
    m_syncing = true;
    auto indexOf = [](QComboBox *picker, const QString &value) {
        return picker->findData(value); // -1: blank
    };
    m_kindPicker->setCurrentIndex(indexOf(m_kindPicker, m_kind));
    m_statePicker->setCurrentIndex(indexOf(m_statePicker, m_state));
    m_syncing = false;
    m_statePicker->setVisible(m_kind != sourcesKind);

    const std::optional<QString> &message = m_error ? m_error : m_loadError;
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());

    if (current() || m_detail || m_sourcePage)
        m_main->setCurrentIndex(0);
    else
        m_main->setCurrentIndex(m_loadError ? 2 : 1);
    updateRows();
    updateDetail();
    emit changed();
}

void InboxWorkspace::updateRows()
{
    const bool listed = current();
    QList<InboxRow> rows;
    QString empty;
    if (listed && m_kind == sourcesKind) {
        for (const SourceStatus &page : std::as_const(m_sources)) {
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
        for (const ReviewItem &item : std::as_const(m_items)) {
            InboxRow row;
            row.id = item.id;
            row.source = item.kind == u"source_check";
            row.documentText = item.kind == u"document_text";
            row.title = title(item);
            row.details.append(item.actor_name + QStringLiteral(" · ") +
                               ReviewDate::text(item.created_at, locale, zone));
            if (item.state == appliedState)
                row.details.append(decision(item));
            rows.append(row);
        }
        if (rows.isEmpty())
            empty = QStringLiteral("No ") + m_state + QStringLiteral(" changes.");
    }
    m_list->setRows(rows);
    m_list->setSelected(m_detail       ? m_detail->id
                        : m_sourcePage ? m_sourcePage->document_id
                                       : QString());
    m_listView->setVisible(!rows.isEmpty());
    m_empty->setText(empty);
    m_empty->setVisible(!empty.isEmpty());
    m_loadOlder->setVisible(listed && m_kind != sourcesKind &&
                            m_items.size() >= m_pages * pageSize);
}

void InboxWorkspace::updateDetail()
{
    m_placeholderText->setText(m_kind == sourcesKind
                                   ? QStringLiteral("Select a page to inspect its sources.")
                                   : QStringLiteral("Select a change to review."));
    if (m_detail) {
        const QString key = QStringLiteral("proposal\n") + m_detail->id;
        auto *shown = qobject_cast<ProposalDetail *>(m_detailView.data());
        if (key == m_detailKey && shown) {
            shown->setItem(*m_detail);
        } else {
            delete m_detailView;
            m_detailKey = key;
            m_detailView = proposalDetail(*m_detail);
            m_detailLayout->addWidget(m_detailView);
        }
        m_placeholder->setVisible(false);
        return;
    }

    // A changed page is keyed by its id: another page builds a fresh detail, which reads and
    // records the page's sources itself.
    const QString key =
        m_sourcePage ? QStringLiteral("page\n") + m_sourcePage->document_id : QString();
    if (key != m_detailKey || (!key.isEmpty() && !m_detailView)) {
        delete m_detailView;
        m_detailKey = key;
        if (!key.isEmpty()) {
            m_detailView = new ChangedSourceDetail(m_model, m_sourcePage->document_id);
            m_detailLayout->addWidget(m_detailView);
        }
    }
    m_placeholder->setVisible(key.isEmpty());
}

ProposalDetail *InboxWorkspace::proposalDetail(const ReviewItem &item)
{
    return new ProposalDetail(this, m_model, item);
}

void InboxWorkspace::setNote(const QString &note)
{
    if (m_note == note)
        return;
    m_note = note;
    update();
}

void InboxWorkspace::setDeciding(bool deciding)
{
    m_deciding = deciding;
    update();
}

bool InboxWorkspace::stillOpen(const std::optional<QString> &hollet, const QString &id) const
{
    return m_model->holletID() == hollet && m_detail && m_detail->id == id;
}

QCoro::Task<std::optional<ReviewEditPlan>>
InboxWorkspace::markEdit(ReviewItem item, int index, bool choice,
                         std::optional<ReviewPlacement> placement)
{
    if (!item.edits || m_deciding || !m_detail || m_detail->id != item.id)
        co_return std::nullopt;
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return std::nullopt;
    // The plan comes from outside: an index it has no choice for is never sent.
    const ReviewEditPlan plan = *item.edits;
    if (index < 0 || index >= plan.choices.size())
        co_return std::nullopt;
    setDeciding(true);

    const std::optional<bool> previous = plan.choices[index];
    QJsonObject params{
        {QStringLiteral("holletId"), *hollet},
        {QStringLiteral("id"), item.id},
        {QStringLiteral("key"), plan.key},
        {QStringLiteral("index"), index},
        {QStringLiteral("previous"), previous ? QJsonValue(*previous) : QJsonValue()},
        {QStringLiteral("choice"), choice}};
    if (plan.stateKey)
        params.insert(QStringLiteral("stateKey"), *plan.stateKey);
    if (placement)
        params.insert(QStringLiteral("placement"), placement->encode());

    // A workspace switch destroys the pane while the request runs; then nothing of it is touched.
    QPointer<InboxWorkspace> self(this);
    CoreClient *core = m_model->core();
    CoreOutcome<ReviewEditPlan> outcome =
        co_await core->attempt<ReviewEditPlan>(QStringLiteral("review.markEdit"), params);
    if (!self)
        co_return std::nullopt;
    if (!outcome) {
        co_await recover(hollet, item.id, outcome.failure);
        co_return std::nullopt;
    }
    if (!stillOpen(hollet, item.id) || !m_detail->edits || m_detail->edits->key != plan.key) {
        setDeciding(false);
        co_return std::nullopt;
    }
    m_detail->edits = *outcome.value;
    m_error.reset();
    setDeciding(false);
    co_return std::move(outcome.value);
}

QCoro::Task<> InboxWorkspace::decide(bool accept, ReviewItem item,
                                     std::optional<ReviewEditPlan> plan)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet || !m_detail || m_detail->id != item.id || m_deciding)
        co_return;
    // Choices are paired with the plan's ranges by position: one left out would shift the rest
    // onto the wrong edits, so a review with an undecided edit is not sent.
    if (plan && plan->marked() < plan->choices.size()) {
        m_error = QStringLiteral("Every edit needs a decision before the review can finish.");
        update();
        co_return;
    }
    setDeciding(true);

    QJsonObject params{{QStringLiteral("holletId"), *hollet},
                       {QStringLiteral("id"), item.id},
                       {QStringLiteral("accept"), accept},
                       {QStringLiteral("note"), m_note}};
    if (item.review_revision)
        params.insert(QStringLiteral("reviewRevision"), *item.review_revision);
    if (plan) {
        QJsonArray choices;
        for (const std::optional<bool> &c : std::as_const(plan->choices)) {
            if (c)
                choices.append(*c);
        }
        QJsonObject review{{QStringLiteral("key"), plan->key},
                           {QStringLiteral("choices"), choices}};
        if (plan->stateKey)
            review.insert(QStringLiteral("stateKey"), *plan->stateKey);
        params.insert(QStringLiteral("editReview"), review);
    }

    QPointer<InboxWorkspace> self(this);
    HolletModel *model = m_model;
    CoreOutcome<ResultOK> outcome =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("review.decide"), params);
    if (!self)
        co_return;
    if (!outcome) {
        co_await recover(hollet, item.id, outcome.failure);
        co_return;
    }
    if (stillOpen(hollet, item.id)) {
        m_detail.reset();
        m_note.clear();
        m_error.reset();
        update();
    }
    // Whatever is open now, the page and the list changed.
    co_await model->refresh();
    if (!self)
        co_return;
    co_await load(false);
    if (!self)
        co_return;
    setDeciding(false);
}

QCoro::Task<> InboxWorkspace::recover(std::optional<QString> hollet, QString id, QString failure)
{
    if (!stillOpen(hollet, id)) {
        setDeciding(false);
        co_return;
    }
    QPointer<InboxWorkspace> self(this);
    const QJsonObject params{{QStringLiteral("holletId"), *hollet},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("threeWay"), true}};
    CoreOutcome<std::optional<ReviewItem>> read =
        co_await m_model->core()->attempt<std::optional<ReviewItem>>(QStringLiteral("review.read"),
                                                                     params);
    if (!self)
        co_return;
    // A failed read is not reported: the line says why the mark or decision failed.
    if (read && *read && stillOpen(hollet, id))
        m_detail = std::move(**read.value);
    m_error = failure;
    setDeciding(false);
}

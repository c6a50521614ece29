#include "processingworkspace.h"

#include "coreclient.h"
#include "holletmodel.h"
#include "processingcatalogue.h"
#include "processingdefaults.h"
#include "processingpreview.h"
#include "processingqueuetable.h"
#include "processingqueueview.h"
#include "processorhelp.h"
#include "symbolicons.h"
#include "textstyle.h"
#include "workspaceloading.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

const QString statusHelp =
    QStringLiteral("Unfinished includes pending, processing, awaiting review, and unsuccessful "
                   "attempts. Applied results are hidden. All views show recent activity first.");

// Runs a task to its end without anyone waiting for it.
void detach(QCoro::Task<> task, QObject *context)
{
    QCoro::connect(std::move(task), context, [] {});
}

QLabel *plainLabel(const QString &text, TextStyle::Font font, TextStyle::Colour colour,
                   QFont::Weight weight = QFont::Normal)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    TextStyle::apply(l, font, weight, colour);
    return l;
}

QLabel *errorLabel(TextStyle::Colour colour, TextStyle::Font font = TextStyle::Font::body)
{
    QLabel *l = plainLabel(QString(), font, colour);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->hide();
    return l;
}

QComboBox *picker(const QString &accessibleName, const QList<std::pair<QString, QString>> &items)
{
    auto *box = new QComboBox;
    box->setAccessibleName(accessibleName);
    for (const auto &[label, value] : items)
        box->addItem(label, value);
    return box;
}

void selectData(QComboBox *box, const QString &value)
{
    const QSignalBlocker block(box);
    box->setCurrentIndex(box->findData(value));
}

// The batch panel: the secondary colour at 5 % with rounded corners.
class BatchPanel : public QFrame
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        TextStyle::fillRounded(this, 8, TextStyle::Colour::secondary, 0.05);
    }
};

template <class T> QString failureText(const CoreOutcome<T> &outcome)
{
    return outcome.failure;
}

} // namespace

ProcessingWorkspace::ProcessingWorkspace(HolletModel *model, std::function<void()> openConnections,
                                         QWidget *parent)
    : QWidget(parent), m_model(model), m_openConnections(std::move(openConnections))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(10);

    // Header.
    auto *header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Document processing"), TextStyle::Font::largeTitle,
                                 TextStyle::Colour::primary, QFont::Bold));
    header->addStretch();
    m_count = plainLabel(QString(), TextStyle::Font::body, TextStyle::Colour::secondary);
    header->addWidget(m_count);
    auto *refresh = new QToolButton;
    refresh->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise")));
    refresh->setToolTip(QStringLiteral("Refresh processing queue"));
    refresh->setAccessibleName(QStringLiteral("Refresh processing queue"));
    refresh->setAutoRaise(true);
    header->addWidget(refresh);
    m_settingsButton = new QToolButton;
    m_settingsButton->setText(QStringLiteral("Settings"));
    m_settingsButton->setIcon(SymbolIcons::icon(QStringLiteral("gearshape")));
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_settingsButton->setToolTip(QStringLiteral("Defaults for future documents"));
    m_settingsButton->setAccessibleName(QStringLiteral("Settings"));
    m_settingsButton->setCheckable(false);
    header->addWidget(m_settingsButton);
    layout->addLayout(header);

    // Agent row.
    auto *agent = new QHBoxLayout;
    agent->setSpacing(6);
    agent->addWidget(
        plainLabel(QStringLiteral("You can also ask a connected agent to process these documents."),
                   TextStyle::Font::callout, TextStyle::Colour::secondary));
    auto *connections = new QPushButton(QStringLiteral("Agent connections"));
    connections->setAccessibleName(connections->text());
    connections->setFlat(true);
    connections->setCursor(Qt::PointingHandCursor);
    {
        QPalette palette = connections->palette();
        palette.setColor(QPalette::ButtonText, TextStyle::colour(TextStyle::Colour::accent));
        connections->setPalette(palette);
        connections->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    }
    agent->addWidget(connections);
    agent->addStretch();
    layout->addLayout(agent);

    // Search and filters.
    // The rows that stand side by side or stacked never hold the pane at their side-by-side width.
    auto *searchArea = new QWidget;
    searchArea->setMinimumWidth(1);
    m_searchRow = new QBoxLayout(QBoxLayout::LeftToRight, searchArea);
    m_searchRow->setContentsMargins(0, 0, 0, 0);
    m_searchRow->setSpacing(10);
    m_searchField = new QLineEdit;
    m_searchField->setPlaceholderText(QStringLiteral("Search documents"));
    m_searchField->setAccessibleName(QStringLiteral("Search documents"));
    m_searchField->setFixedWidth(230);
    m_searchField->setClearButtonEnabled(true);
    m_searchRow->addWidget(m_searchField, 0, Qt::AlignLeft);
    m_filters = new QWidget;
    auto *filters = new QHBoxLayout(m_filters);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(8);
    m_folderFilter = new QComboBox;
    m_folderFilter->setAccessibleName(QStringLiteral("Filter by folder"));
    m_folderFilter->setMinimumWidth(130);
    m_folderFilter->setMaximumWidth(220);
    m_folderFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filters->addWidget(m_folderFilter);
    QList<std::pair<QString, QString>> statuses{
        {QStringLiteral("Unfinished"), QStringLiteral("unfinished")},
        {QStringLiteral("All statuses"), QStringLiteral("all")}};
    for (const QString &state : ProcessingCatalogue::states())
        statuses.append({processingState(state), state});
    m_statusFilter = picker(QStringLiteral("Filter by status"), statuses);
    m_statusFilter->setFixedWidth(155);
    m_statusFilter->setToolTip(statusHelp);
    filters->addWidget(m_statusFilter);
    QList<std::pair<QString, QString>> processors{
        {QStringLiteral("All processors"), QStringLiteral("all")}};
    for (const QString &id : ProcessingCatalogue::processors())
        processors.append({processorName(id), id});
    m_processorFilterBox = picker(QStringLiteral("Filter by processor"), processors);
    m_processorFilterBox->setFixedWidth(190);
    filters->addWidget(m_processorFilterBox);
    m_searchRow->addWidget(m_filters, 0, Qt::AlignLeft);
    m_searchRow->addStretch();
    layout->addWidget(searchArea);

    // Batch panel: selection controls, a divider, batch controls.
    m_batch = new BatchPanel;
    m_batch->setMinimumWidth(1);
    m_batchLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_batch);
    m_batchLayout->setContentsMargins(12, 8, 12, 8);
    m_batchLayout->setSpacing(16);
    m_selectionControls = new QWidget;
    auto *selection = new QHBoxLayout(m_selectionControls);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(8);
    auto *selectFiltered = new QPushButton(QStringLiteral("Select filtered"));
    selectFiltered->setAccessibleName(selectFiltered->text());
    selection->addWidget(selectFiltered);
    m_clear = new QPushButton(QStringLiteral("Clear"));
    m_clear->setAccessibleName(m_clear->text());
    selection->addWidget(m_clear);
    m_selectedCount = plainLabel(QString(), TextStyle::Font::caption, TextStyle::Colour::secondary);
    selection->addWidget(m_selectedCount);
    selection->addSpacing(8);
    selection->addStretch();
    selection->addWidget(plainLabel(QStringLiteral("Recent activity first"),
                                    TextStyle::Font::caption, TextStyle::Colour::secondary));
    m_batchLayout->addWidget(m_selectionControls, 1);
    m_batchDivider = new QFrame;
    m_batchDivider->setFrameShape(QFrame::VLine);
    m_batchDivider->setFrameShadow(QFrame::Sunken);
    m_batchDivider->setFixedHeight(26);
    m_batchLayout->addWidget(m_batchDivider);
    m_batchControls = new QWidget;
    auto *batch = new QHBoxLayout(m_batchControls);
    batch->setContentsMargins(0, 0, 0, 0);
    batch->setSpacing(8);
    QList<std::pair<QString, QString>> batchProcessors{
        {processorName(QStringLiteral("apple-basic")), QStringLiteral("apple-basic")}};
    if (m_model->documentLayoutAvailable())
        batchProcessors.append(
            {processorName(QStringLiteral("apple-documents")), QStringLiteral("apple-documents")});
    batchProcessors.append({QStringLiteral("Connected agent"), QStringLiteral("agent")});
    m_batchProcessor = picker(QStringLiteral("Processor"), batchProcessors);
    m_batchProcessor->setFixedWidth(190);
    batch->addWidget(m_batchProcessor);
    batch->addWidget(new ProcessorHelp());
    m_reviewBox = new QCheckBox(QStringLiteral("Review results in Inbox"));
    m_reviewBox->setAccessibleName(m_reviewBox->text());
    batch->addWidget(m_reviewBox);
    m_startButton = new QPushButton;
    m_startButton->setDefault(true);
    m_startButton->setAutoDefault(true);
    batch->addWidget(m_startButton);
    batch->addStretch();
    m_batchLayout->addWidget(m_batchControls);
    layout->addWidget(m_batch);

    // Error lines.
    m_errorLine = errorLabel(TextStyle::Colour::red);
    m_errorLine->setAccessibleName(QStringLiteral("Error"));
    layout->addWidget(m_errorLine);
    m_listErrorLine = errorLabel(TextStyle::Colour::red);
    m_listErrorLine->setAccessibleName(QStringLiteral("List error"));
    layout->addWidget(m_listErrorLine);

    // Content.
    m_content = new QStackedWidget;
    m_table = new ProcessingQueueTable;
    m_loading = new WorkspaceLoading(QStringLiteral("Loading documents…"));
    m_empty = new QWidget;
    m_content->addWidget(m_table);
    m_content->addWidget(m_loading);
    m_content->addWidget(m_empty);
    layout->addWidget(m_content, 1);

    // Footer.
    auto *footer = new QHBoxLayout;
    m_rowError = errorLabel(TextStyle::Colour::orange, TextStyle::Font::callout);
    m_rowError->setAccessibleName(QStringLiteral("Document error"));
    footer->addWidget(m_rowError, 1);
    footer->addStretch();
    m_viewResult = new QPushButton(QStringLiteral("View result in Inbox"));
    m_viewResult->setAccessibleName(m_viewResult->text());
    footer->addWidget(m_viewResult);
    m_cancel = new QPushButton(QStringLiteral("Cancel processing"));
    m_cancel->setAccessibleName(m_cancel->text());
    footer->addWidget(m_cancel);
    auto *openInbox = new QPushButton(QStringLiteral("Open Inbox"));
    openInbox->setAccessibleName(openInbox->text());
    footer->addWidget(openInbox);
    layout->addLayout(footer);

    rebuildFolders();

    // Reactions.
    connect(refresh, &QToolButton::clicked, this, [this] { detach(load(), this); });
    connect(m_settingsButton, &QToolButton::clicked, this,
            [this] { setShowingSettings(!m_showingSettings); });
    connect(connections, &QPushButton::clicked, this, [this] {
        if (m_openConnections)
            m_openConnections();
    });
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_search = text;
        updateView();
    });
    connect(m_folderFilter, &QComboBox::currentIndexChanged, this, [this] {
        m_folder = m_folderFilter->currentData().toString();
        updateView();
    });
    connect(m_statusFilter, &QComboBox::currentIndexChanged, this, [this] {
        const QString state = m_statusFilter->currentData().toString();
        if (state == m_state)
            return;
        m_state = state;
        restartPoll();
        updateView();
    });
    connect(m_processorFilterBox, &QComboBox::currentIndexChanged, this, [this] {
        m_processorFilter = m_processorFilterBox->currentData().toString();
        updateView();
    });
    connect(selectFiltered, &QPushButton::clicked, this, [this] {
        QSet<QString> ids;
        for (const ProcessingRow &row : visible())
            ids.insert(row.id);
        m_selected = ids;
        updateView();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_selected.clear();
        updateView();
    });
    connect(m_batchProcessor, &QComboBox::currentIndexChanged, this, [this] {
        m_processor = m_batchProcessor->currentData().toString();
        updateView();
    });
    connect(m_reviewBox, &QCheckBox::toggled, this, [this](bool on) {
        m_review = on;
        updateView();
    });
    connect(m_startButton, &QPushButton::clicked, this, [this] {
        if (!m_busy && !m_selected.isEmpty())
            detach(start(), this);
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableSelectionChanged(); });
    connect(m_table, &ProcessingQueueTable::previewRequested, this, [this](int row) {
        const QList<ProcessingRow> &rows = m_table->queue()->rows();
        if (row >= 0 && row < rows.size())
            setPreview(rows[row]);
    });
    connect(m_viewResult, &QPushButton::clicked, this, [this] {
        const QList<ProcessingRow> shown = listCurrent() ? visible() : QList<ProcessingRow>();
        for (const ProcessingRow &row : shown) {
            if (m_selected.size() == 1 && m_selected.contains(row.id) && row.proposal_id) {
                m_model->setInboxProposalID(row.proposal_id);
                detach(m_model->showDestination(QStringLiteral("inbox")), m_model);
                return;
            }
        }
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        for (const ProcessingRow &row : m_table->queue()->rows()) {
            if (m_selected.size() == 1 && m_selected.contains(row.id) && row.job_id) {
                detach(cancel(*row.job_id), this);
                return;
            }
        }
    });
    connect(openInbox, &QPushButton::clicked, this,
            [this] { detach(m_model->showDestination(QStringLiteral("inbox")), m_model); });
    connect(m_model, &HolletModel::snapshotChanged, this, [this] {
        rebuildFolders();
        // The folder set follows the tree.
        if (m_folder != QLatin1String("all"))
            updateView();
    });
    connect(m_model, &HolletModel::holletIDChanged, this, [this] { rebuildFolders(); });

    updateView();
    restartPoll();
}

ProcessingWorkspace::~ProcessingWorkspace()
{
    // Ends the polling round: its next wake finds the pane gone.
    ++m_pollRound;
    if (m_popup)
        delete m_popup;
}

QList<ProcessingRow> ProcessingWorkspace::visible() const
{
    std::optional<QSet<QString>> folderSet;
    if (m_folder != QLatin1String("all"))
        folderSet = descendantIDs(m_folder);
    const bool allStates = m_state == QLatin1String("all");
    const bool unfinished = m_state == QLatin1String("unfinished");
    const bool allProcessors = m_processorFilter == QLatin1String("all");
    QList<ProcessingRow> out;
    out.reserve(m_rows.size());
    QString joined;
    for (const ProcessingRow &row : m_rows) {
        if (!allStates) {
            if (unfinished ? row.state == QLatin1String("applied") : row.state != m_state)
                continue;
        }
        if (!allProcessors && row.processor != m_processorFilter)
            continue;
        if (folderSet && !folderSet->contains(row.id))
            continue;
        if (!m_search.isEmpty()) {
            joined.clear();
            joined.append(row.title).append(u' ').append(row.folder).append(u' ').append(row.actor);
            if (!joined.contains(m_search, Qt::CaseInsensitive))
                continue;
        }
        out.append(row);
    }
    return out;
}

QSet<QString> ProcessingWorkspace::descendantIDs(const QString &id) const
{
    QSet<QString> result;
    const std::optional<HolletInfo> hollet = m_model->hollet();
    QHash<QString, QStringList> children;
    if (hollet) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.parent_id)
                children[*node.parent_id].append(node.id);
        }
    }
    QStringList stack{id};
    while (!stack.isEmpty()) {
        const QString next = stack.takeLast();
        if (result.contains(next))
            continue;
        result.insert(next);
        const auto found = children.constFind(next);
        if (found != children.constEnd())
            stack.append(*found);
    }
    return result;
}

QCoro::Task<> ProcessingWorkspace::load(std::optional<quint64> pollRound)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return;
    const QPointer<ProcessingWorkspace> self = this;
    const qint64 request = ++m_listRequest;
    const QString status = m_state;
    if ((!m_loadedStatus || *m_loadedStatus != status) && m_listError) {
        m_listError.reset();
        updateView();
    }
    CoreClient *core = m_model->core();
    HolletModel *model = m_model;
    std::optional<ProcessingList> list;
    QString failure;
    try {
        list = co_await ProcessingQueueView::list(core, *hollet, status);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || (pollRound && *pollRound != m_pollRound))
        co_return;
    if (model->holletID() != hollet || m_state != status || m_listRequest != request)
        co_return;
    if (list) {
        apply(std::move(*list), status);
    } else {
        m_listError = failure;
        updateView();
    }
}

void ProcessingWorkspace::apply(ProcessingList list, const QString &status)
{
    bool changed = false;
    if (m_rows != list.items) {
        m_rows = std::move(list.items);
        changed = true;
    }
    if (m_total != list.total) {
        m_total = list.total;
        changed = true;
    }
    if (m_listError) {
        m_listError.reset();
        changed = true;
    }
    if (m_loadedStatus != status) {
        m_loadedStatus = status;
        changed = true;
    }
    if (!m_initialized) {
        m_savedSettings = list.settings;
        m_initialized = true;
        setSettings(list.settings);
        changed = true;
    }
    if (changed)
        updateView();
}

QCoro::Task<> ProcessingWorkspace::poll(quint64 round)
{
    const QPointer<ProcessingWorkspace> self = this;
    Clock *clock = m_model->clock();
    co_await load(round);
    while (self && self->m_pollRound == round) {
        co_await clock->sleep(pollInterval);
        if (!self || self->m_pollRound != round)
            co_return;
        co_await self->load(round);
    }
}

void ProcessingWorkspace::restartPoll()
{
    const quint64 round = ++m_pollRound;
    detach(poll(round), this);
}

QCoro::Task<> ProcessingWorkspace::cancel(QString job)
{
    const QPointer<ProcessingWorkspace> self = this;
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())},
                             {QStringLiteral("id"), job}};
    const CoreOutcome<ResultOK> outcome =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.cancel"), params);
    if (!self)
        co_return;
    if (!outcome) {
        m_error = failureText(outcome);
        updateView();
        co_return;
    }
    co_await load();
}

QCoro::Task<> ProcessingWorkspace::start()
{
    const QPointer<ProcessingWorkspace> self = this;
    m_busy = true;
    updateView();
    QJsonArray ids;
    for (const QString &id : m_selected)
        ids.append(id);
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())},
                             {QStringLiteral("ids"), ids},
                             {QStringLiteral("processor"), m_processor},
                             {QStringLiteral("review"), m_review}};
    const CoreOutcome<ResultOK> outcome =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.start"), params);
    if (!self)
        co_return;
    if (outcome) {
        m_error.reset();
        updateView();
        co_await load();
        if (!self)
            co_return;
    } else {
        m_error = failureText(outcome);
    }
    m_busy = false;
    updateView();
}

void ProcessingWorkspace::setSettings(ProcessingSettings settings)
{
    m_settings = std::move(settings);
    // What a change of the defaults does.
    if (!m_initialized || m_settingsError || m_settings == m_savedSettings) {
        updateDefaults();
        return;
    }
    m_savingSettings = true;
    updateDefaults();
    detach(configure(m_settings), this);
}

QCoro::Task<> ProcessingWorkspace::configure(ProcessingSettings settings)
{
    const QPointer<ProcessingWorkspace> self = this;
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())},
                             {QStringLiteral("settings"), settings.encode()}};
    const CoreOutcome<ResultOK> outcome =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.settings"), params);
    if (!self)
        co_return;
    if (outcome) {
        m_savedSettings = settings;
        m_settingsError.reset();
        m_error.reset();
        m_savingSettings = false;
        updateView();
        co_return;
    }
    const QString text = QStringLiteral("Could not confirm that changes were saved. Reload "
                                        "settings before making another change. ") +
                         outcome.failure;
    m_settingsError = text;
    m_error = text;
    updateView();
    co_await reloadSettings();
    if (!self)
        co_return;
    m_savingSettings = false;
    updateView();
}

QCoro::Task<> ProcessingWorkspace::reloadSettings()
{
    const QPointer<ProcessingWorkspace> self = this;
    m_savingSettings = true;
    updateView();
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())}};
    const CoreOutcome<ProcessingList> outcome = co_await m_model->core()->attempt<ProcessingList>(
        QStringLiteral("processing.list"), params);
    if (!self)
        co_return;
    if (outcome) {
        m_savedSettings = outcome->settings;
        setSettings(outcome->settings);
        m_settingsError.reset();
        m_error.reset();
    } else {
        const QString text = QStringLiteral("Could not reload settings. ") + outcome.failure;
        m_settingsError = text;
        m_error = text;
    }
    m_savingSettings = false;
    updateView();
}

void ProcessingWorkspace::setShowingSettings(bool showing)
{
    if (showing == m_showingSettings)
        return;
    if (showing && !m_initialized)
        return;
    m_showingSettings = showing;
    if (showing) {
        auto *popup = new QFrame(this, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setFrameShape(QFrame::StyledPanel);
        popup->setFixedWidth(420);
        auto *column = new QVBoxLayout(popup);
        column->setContentsMargins(0, 0, 0, 0);
        m_defaults = new ProcessingDefaultsPanel(m_model->documentLayoutAvailable());
        column->addWidget(m_defaults);
        connect(m_defaults, &ProcessingDefaultsPanel::edited, this,
                [this](const ProcessingSettings &s) { setSettings(s); });
        connect(m_defaults, &ProcessingDefaultsPanel::reloadRequested, this,
                [this] { detach(reloadSettings(), this); });
        // Closing the popup in whatever way ends the showing.
        connect(popup, &QObject::destroyed, this, [this] {
            m_showingSettings = false;
            m_defaults = nullptr;
        });
        m_popup = popup;
        updateDefaults();
        popup->adjustSize();
        QPoint at = m_settingsButton->mapToGlobal(QPoint(0, m_settingsButton->height()));
        if (const QScreen *screen = this->screen()) {
            const QRect room = screen->availableGeometry();
            at.setX(std::clamp(at.x() + m_settingsButton->width() - popup->width(), room.left(),
                               std::max(room.left(), room.right() - popup->width())));
        }
        popup->move(at);
        popup->show();
    } else if (m_popup) {
        m_popup->close();
    }
}

void ProcessingWorkspace::setPreview(std::optional<ProcessingRow> row)
{
    if (m_sheet || !row)
        return;
    m_preview = std::move(row);
    auto *sheet = new ProcessingPreview(m_model, m_preview->id, m_preview->title,
                                        m_preview->candidate_id, this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_preview.reset(); });
    m_sheet = sheet;
    sheet->open();
}

void ProcessingWorkspace::rebuildFolders()
{
    QList<std::pair<QString, QString>> entries{
        {QStringLiteral("All folders"), QStringLiteral("all")}};
    if (const std::optional<HolletInfo> hollet = m_model->hollet()) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.kind == QLatin1String("attachment") || node.kind == QLatin1String("folder"))
                entries.append({node.relative_path.value_or(node.title), node.id});
        }
    }
    bool same = entries.size() == m_folderFilter->count();
    for (int i = 0; same && i < entries.size(); ++i)
        same = m_folderFilter->itemText(i) == entries[i].first &&
               m_folderFilter->itemData(i).toString() == entries[i].second;
    if (same)
        return;
    const QSignalBlocker block(m_folderFilter);
    m_folderFilter->clear();
    for (const auto &[label, value] : entries)
        m_folderFilter->addItem(label, value);
    // A folder that left the tree stays chosen and hides every row.
    m_folderFilter->setCurrentIndex(m_folderFilter->findData(m_folder));
}

bool ProcessingWorkspace::filtersBeside() const
{
    return m_searchRow->direction() == QBoxLayout::LeftToRight;
}

bool ProcessingWorkspace::batchBeside() const
{
    return m_batchLayout->direction() == QBoxLayout::LeftToRight;
}

void ProcessingWorkspace::arrange()
{
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    const int filters =
        m_searchField->width() + m_searchRow->spacing() + m_filters->sizeHint().width();
    const auto searchDirection =
        filters <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_searchRow->direction() != searchDirection)
        m_searchRow->setDirection(searchDirection);
    const QMargins inner = m_batchLayout->contentsMargins();
    const int batch = m_selectionControls->sizeHint().width() +
                      m_batchControls->sizeHint().width() + 2 * m_batchLayout->spacing() + 2 +
                      inner.left() + inner.right();
    const bool beside = batch <= room;
    const auto batchDirection = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_batchLayout->direction() != batchDirection) {
        m_batchLayout->setDirection(batchDirection);
        m_batchDivider->setVisible(beside);
    }
}

void ProcessingWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void ProcessingWorkspace::updateView()
{
    const bool current = listCurrent();
    const QList<ProcessingRow> shown = current ? visible() : QList<ProcessingRow>();

    m_count->setVisible(current);
    if (current)
        m_count->setText(QStringLiteral("%1 of %2 documents").arg(shown.size()).arg(m_total));
    m_settingsButton->setEnabled(m_initialized);
    m_batch->setEnabled(current);

    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(bool(m_error));
    m_listErrorLine->setText(m_listError.value_or(QString()));
    m_listErrorLine->setVisible(bool(m_listError));

    QWidget *content = current        ? static_cast<QWidget *>(m_table)
                       : !m_listError ? static_cast<QWidget *>(m_loading)
                                      : m_empty;
    if (m_content->currentWidget() != content)
        m_content->setCurrentWidget(content);
    if (current)
        m_table->queue()->setRows(shown);

    updateSelection(shown);
    updateFooter(shown);
    updateDefaults();
}

void ProcessingWorkspace::updateSelection(const QList<ProcessingRow> &shown)
{
    if (listCurrent()) {
        QSet<QString> ids;
        ids.reserve(shown.size());
        for (const ProcessingRow &row : shown)
            ids.insert(row.id);
        m_selected.intersect(ids);
    }
    // The table's selection follows the ids, in runs of neighbouring rows.
    QItemSelectionModel *selection = m_table->selectionModel();
    const ProcessingQueueModel *queue = m_table->queue();
    QList<int> rows;
    for (const QString &id : m_selected) {
        const int row = queue->rowOf(id);
        if (row >= 0)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    QItemSelection wanted;
    const int last = ProcessingQueueModel::ColumnCount - 1;
    for (int i = 0; i < rows.size();) {
        int j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        wanted.select(queue->index(rows[i], 0), queue->index(rows[j], last));
        i = j + 1;
    }
    QSet<int> have;
    for (const QModelIndex &index : selection->selectedRows())
        have.insert(index.row());
    if (have != QSet<int>(rows.begin(), rows.end())) {
        m_syncingSelection = true;
        selection->select(wanted, QItemSelectionModel::ClearAndSelect);
        m_syncingSelection = false;
    }

    m_selectedCount->setText(QStringLiteral("%1 selected").arg(m_selected.size()));
    m_clear->setEnabled(!m_selected.isEmpty());
    selectData(m_batchProcessor, m_processor);
    {
        const QSignalBlocker block(m_reviewBox);
        m_reviewBox->setChecked(m_review);
    }
    m_startButton->setText(m_processor == QLatin1String("agent")
                               ? QStringLiteral("Queue selected")
                               : QStringLiteral("Process selected"));
    m_startButton->setAccessibleName(m_startButton->text());
    m_startButton->setEnabled(!m_selected.isEmpty() && !m_busy);
}

void ProcessingWorkspace::tableSelectionChanged()
{
    if (m_syncingSelection)
        return;
    QSet<QString> ids;
    const QList<ProcessingRow> &rows = m_table->queue()->rows();
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        if (index.row() < rows.size())
            ids.insert(rows[index.row()].id);
    }
    if (ids == m_selected)
        return;
    m_selected = ids;
    updateView();
}

void ProcessingWorkspace::updateFooter(const QList<ProcessingRow> &shown)
{
    const ProcessingRow *row = nullptr;
    if (listCurrent() && m_selected.size() == 1) {
        const QString &id = *m_selected.cbegin();
        for (const ProcessingRow &r : shown) {
            if (r.id == id) {
                row = &r;
                break;
            }
        }
    }
    const bool hasError = row && !row->error.isEmpty();
    m_rowError->setText(hasError ? row->error : QString());
    m_rowError->setVisible(hasError);
    m_viewResult->setVisible(row && row->proposal_id);
    m_cancel->setVisible(row && row->job_id && ProcessingCatalogue::cancellable(row->state));
}

void ProcessingWorkspace::updateDefaults()
{
    if (m_defaults)
        m_defaults->show(m_settings, m_savingSettings, m_settingsError);
}

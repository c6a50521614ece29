/*
 * Shows the processing queue as a filtered table and lets the user start batches, cancel a job,
 * preview a result or change the defaults. The queue object holds the rows, the status filter, the
 * errors and the settings; the widget holds the other filters, the batch options and the
 * selection, which is kept as document ids rather than table rows. Handlers change that state and
 * call render(), or ask the queue, whose changed signal leads there too. render() filters the rows
 * through visible(), hands them to the table, and then brings the selection, footer and settings
 * panel into line, in that order.
 */
#include "processing/processingworkspace.h"

#include "model/holletmodel.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "processing/processingcatalogue.h"
#include "processing/processingdefaults.h"
#include "processing/processingpreview.h"
#include "processing/processingqueue.h"
#include "processing/processingqueuetable.h"
#include "processing/processorhelp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// This text has to agree with visible(), where "unfinished" means every state except "applied".
// The recent-first order is the queue's own, as visible() keeps the rows in the order it gets
// them.
const QString statusHelp =
    QStringLiteral("Unfinished includes pending, processing, awaiting review, and unsuccessful "
                   "attempts. Applied results are hidden. All views show recent activity first.");

// Starts hidden and empty; the render methods set the text and show the label when there is an
// error. The text can be selected so that a message can be copied.
QLabel *errorLabel(TextStyle::Colour colour, TextStyle::Font font = TextStyle::Font::body)
{
    QLabel *l = TextStyle::plainLabel(QString(), font, colour);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->hide();
    return l;
}

// Each item shows its label and carries its value as item data. The handlers read the data, so a
// label can be reworded without changing what is filtered or started.
QComboBox *picker(const QString &accessibleName, const QList<std::pair<QString, QString>> &items)
{
    auto *box = new QComboBox;
    box->setAccessibleName(accessibleName);
    for (const auto &[label, value] : items)
        box->addItem(label, value);
    return box;
}

// Signals are blocked because the box's own handler stores the current data and renders again. A
// value that is not in the box gives index -1 and leaves it blank; without the block the handler
// would then overwrite the stored value with an empty string.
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

} // namespace

// The queue is created in the initialiser list because the build methods already connect to it.
// They also create the widgets that rebuildFolders() and render() use, so both calls must stay
// after them.
ProcessingWorkspace::ProcessingWorkspace(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_queue(new ProcessingQueue(model, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(10);
    layout->addLayout(buildHeader());
    layout->addLayout(buildAgentRow());
    layout->addWidget(buildFilters());
    layout->addWidget(buildBatch());

    m_errorLine = errorLabel(TextStyle::Colour::red);
    m_errorLine->setAccessibleName(QStringLiteral("Error"));
    layout->addWidget(m_errorLine);
    m_listErrorLine = errorLabel(TextStyle::Colour::red);
    m_listErrorLine->setAccessibleName(QStringLiteral("List error"));
    layout->addWidget(m_listErrorLine);

    layout->addWidget(buildContent(), 1);
    layout->addLayout(buildFooter());

    rebuildFolders();
    connect(m_queue, &ProcessingQueue::changed, this, &ProcessingWorkspace::render);
    connect(m_queue, &ProcessingQueue::settingsChanged, this,
            &ProcessingWorkspace::renderDefaults);
    connect(m_model, &HolletModel::snapshotChanged, this, [this] {
        rebuildFolders();
        // The folder set follows the tree.
        if (m_folder != QLatin1String("all"))
            render();
    });
    connect(m_model, &HolletModel::holletIDChanged, this, [this] { rebuildFolders(); });

    // The first render puts the widgets in a consistent state before polling starts.
    render();
    m_queue->startPolling();
}

// The popup is a child of this widget and would otherwise be deleted by the base class destructor,
// when this class's members are already gone. Its destroyed handler writes to those members, so it
// has to be deleted here.
ProcessingWorkspace::~ProcessingWorkspace()
{
    if (m_popup)
        delete m_popup;
}

QLayout *ProcessingWorkspace::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->addWidget(TextStyle::plainLabel(QStringLiteral("Document processing"),
                                            TextStyle::Font::largeTitle,
                                            TextStyle::Colour::primary, QFont::Bold));
    header->addStretch();
    m_count = TextStyle::plainLabel(QString(), TextStyle::Font::body, TextStyle::Colour::secondary);
    header->addWidget(m_count);
    m_refresh = new QToolButton;
    m_refresh->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Refresh processing queue"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh processing queue"));
    m_refresh->setAutoRaise(true);
    header->addWidget(m_refresh);
    m_settingsButton = new QToolButton;
    m_settingsButton->setText(QStringLiteral("Settings"));
    m_settingsButton->setIcon(SymbolIcons::icon(QStringLiteral("gearshape")));
    m_settingsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_settingsButton->setToolTip(QStringLiteral("Defaults for future documents"));
    m_settingsButton->setAccessibleName(QStringLiteral("Settings"));
    m_settingsButton->setCheckable(false);
    header->addWidget(m_settingsButton);

    // Captures the queue and uses it as the context object, so the handler needs nothing from the
    // workspace.
    connect(m_refresh, &QToolButton::clicked, m_queue,
            [queue = m_queue] { detach(queue->load(), queue); });
    // The button is not checkable; m_showingSettings alone says whether a click opens or closes
    // the popup.
    connect(m_settingsButton, &QToolButton::clicked, this,
            [this] { setShowingSettings(!m_showingSettings); });
    return header;
}

QLayout *ProcessingWorkspace::buildAgentRow()
{
    auto *agent = new QHBoxLayout;
    agent->setSpacing(6);
    agent->addWidget(TextStyle::plainLabel(
        QStringLiteral("You can also ask a connected agent to process these documents."),
        TextStyle::Font::callout, TextStyle::Colour::secondary));
    auto *connections = new QPushButton(QStringLiteral("Agent connections"));
    connections->setAccessibleName(connections->text());
    connections->setFlat(true);
    connections->setCursor(Qt::PointingHandCursor);
    QPalette palette = connections->palette();
    palette.setColor(QPalette::ButtonText, TextStyle::colour(TextStyle::Colour::accent));
    connections->setPalette(palette);
    connections->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    agent->addWidget(connections);
    agent->addStretch();
    connect(connections, &QPushButton::clicked, this, &ProcessingWorkspace::connectionsRequested);
    return agent;
}

// The search field and the filters; the rows that stand side by side or stacked never hold the
// pane at their side-by-side width.
QWidget *ProcessingWorkspace::buildFilters()
{
    auto *searchArea = new QWidget;
    // An explicit minimum replaces the one the row's contents would demand. Without it the pane
    // could not become narrow enough for arrange() to stack the row.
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
    // The first two values are not states of a row; visible() handles them specially. The first
    // entry becomes current as soon as it is added, before the handler is connected, so the queue
    // is not told of it and has to start with that same state.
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

    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_search = text;
        render();
    });
    connect(m_folderFilter, &QComboBox::currentIndexChanged, this, [this] {
        m_folder = m_folderFilter->currentData().toString();
        render();
    });
    // Unlike the other filters, the status is kept in the queue, and visible() reads it back from
    // there.
    connect(m_statusFilter, &QComboBox::currentIndexChanged, this,
            [this] { m_queue->setState(m_statusFilter->currentData().toString()); });
    connect(m_processorFilterBox, &QComboBox::currentIndexChanged, this, [this] {
        m_processorFilter = m_processorFilterBox->currentData().toString();
        render();
    });
    return searchArea;
}

// The batch panel: selection controls, a divider, batch controls.
QWidget *ProcessingWorkspace::buildBatch()
{
    m_batch = new BatchPanel;
    // As with the search area, this lets the panel shrink below its side-by-side width so that
    // arrange() can stack it.
    m_batch->setMinimumWidth(1);
    m_batchLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_batch);
    m_batchLayout->setContentsMargins(12, 8, 12, 8);
    m_batchLayout->setSpacing(16);
    m_selectionControls = new QWidget;
    auto *selection = new QHBoxLayout(m_selectionControls);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(8);
    m_selectFiltered = new QPushButton(QStringLiteral("Select filtered"));
    m_selectFiltered->setAccessibleName(m_selectFiltered->text());
    selection->addWidget(m_selectFiltered);
    m_clear = new QPushButton(QStringLiteral("Clear"));
    m_clear->setAccessibleName(m_clear->text());
    selection->addWidget(m_clear);
    m_selectedCount =
        TextStyle::plainLabel(QString(), TextStyle::Font::caption, TextStyle::Colour::secondary);
    selection->addWidget(m_selectedCount);
    selection->addSpacing(8);
    selection->addStretch();
    selection->addWidget(TextStyle::plainLabel(QStringLiteral("Recent activity first"),
                                               TextStyle::Font::caption,
                                               TextStyle::Colour::secondary));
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
    // The values are the processor ids handed to the queue when a batch starts. The document
    // layout processor is offered only when the model reports it as available, checked once while
    // the panel is built.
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

    // Replaces the selection with the rows that pass the filters instead of adding to it. The
    // panel is disabled while the list is not current, so a click here works on the same kind of
    // list that render() shows.
    connect(m_selectFiltered, &QPushButton::clicked, this, [this] {
        QSet<QString> ids;
        for (const ProcessingRow &row : visible())
            ids.insert(row.id);
        m_selected = ids;
        render();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_selected.clear();
        render();
    });
    connect(m_batchProcessor, &QComboBox::currentIndexChanged, this, [this] {
        m_processor = m_batchProcessor->currentData().toString();
        render();
    });
    connect(m_reviewBox, &QCheckBox::toggled, this, [this](bool on) {
        m_review = on;
        render();
    });
    // The button's enabled state dates from the last render, so the conditions are tested again at
    // the click. An empty selection or a busy queue starts nothing.
    connect(m_startButton, &QPushButton::clicked, this, [this] {
        if (!m_queue->busy() && !m_selected.isEmpty())
            detach(m_queue->start(m_selected, m_processor, m_review), m_queue);
    });
    return m_batch;
}

QWidget *ProcessingWorkspace::buildContent()
{
    m_content = new QStackedWidget;
    m_table = new ProcessingQueueTable;
    m_loading = new WorkspaceLoading(QStringLiteral("Loading documents…"));
    m_empty = new QWidget;
    m_content->addWidget(m_table);
    m_content->addWidget(m_loading);
    m_content->addWidget(m_empty);

    // The connection is to the selection model, not the table. Giving the table another model
    // later would replace its selection model and leave this handler on the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableSelectionChanged(); });
    // The row number counts within the filtered rows the table holds, not within the queue's full
    // list, so it has to be looked up in the table's model. A number out of range is ignored.
    connect(m_table, &ProcessingQueueTable::previewRequested, this, [this](int row) {
        const QList<ProcessingRow> &rows = m_table->queue()->rows();
        if (row >= 0 && row < rows.size())
            setPreview(rows[row]);
    });
    return m_content;
}

QLayout *ProcessingWorkspace::buildFooter()
{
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
    m_openInbox = new QPushButton(QStringLiteral("Open Inbox"));
    m_openInbox->setAccessibleName(m_openInbox->text());
    footer->addWidget(m_openInbox);

    // Works out the shown rows afresh at the click and acts only when exactly one document is
    // selected and it has a proposal. The proposal id is set before the inbox is shown, so that it
    // is already in place when the destination changes.
    connect(m_viewResult, &QPushButton::clicked, this, [this] {
        const QList<ProcessingRow> shown =
            m_queue->listCurrent() ? visible() : QList<ProcessingRow>();
        for (const ProcessingRow &row : shown) {
            if (m_selected.size() == 1 && m_selected.contains(row.id) && row.proposal_id) {
                m_model->setInboxProposalID(row.proposal_id);
                detach(m_model->showDestination(QStringLiteral("inbox")), m_model);
                return;
            }
        }
    });
    // Needs exactly one selected document with a job. Whether the job's state allows cancelling is
    // decided in renderFooter(), which hides the button otherwise.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        for (const ProcessingRow &row : m_table->queue()->rows()) {
            if (m_selected.size() == 1 && m_selected.contains(row.id) && row.job_id) {
                detach(m_queue->cancel(*row.job_id), m_queue);
                return;
            }
        }
    });
    connect(m_openInbox, &QPushButton::clicked, this,
            [this] { detach(m_model->showDestination(QStringLiteral("inbox")), m_model); });
    return footer;
}

// A row must pass all the filters: status, processor, folder and search text. The order of the
// queue is kept. Callers check listCurrent() themselves or sit behind controls that are disabled
// when the list is not current.
QList<ProcessingRow> ProcessingWorkspace::visible() const
{
    // Empty means no folder filter, which differs from a set that matches no row. The set is built
    // once per call, before the loop, because it walks the whole tree.
    std::optional<QSet<QString>> folderSet;
    if (m_folder != QLatin1String("all"))
        folderSet = descendantIDs(m_folder);
    const QString &state = m_queue->state();
    const bool allStates = state == QLatin1String("all");
    const bool unfinished = state == QLatin1String("unfinished");
    const bool allProcessors = m_processorFilter == QLatin1String("all");
    QList<ProcessingRow> out;
    out.reserve(m_queue->rows().size());
    QString joined;
    for (const ProcessingRow &row : m_queue->rows()) {
        if (!allStates) {
            // True means the row is left out. With "unfinished" a row in state "applied" is
            // skipped and the others stay; with a particular state, rows in a different state are
            // skipped.
            if (unfinished ? row.state == QLatin1String("applied") : row.state != state)
                continue;
        }
        if (!allProcessors && row.processor != m_processorFilter)
            continue;
        // The set holds node ids and is compared with row ids directly. It includes the chosen
        // node itself, so choosing an attachment also keeps that attachment's own row.
        if (folderSet && !folderSet->contains(row.id))
            continue;
        // The three fields are searched as one string joined by spaces, so a match may run across
        // two of them: title "Annual report" and folder "Invoices" are found by "report inv",
        // whatever the case.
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

// Returns the given id and everything below it. It first maps each parent to its children, then
// walks down with a stack. If a has children b and c, and b has child d, the walk takes a, c, b,
// d. Without a hollet, or with an id the tree lacks, the result is just the id itself.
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
        // Skips nodes already collected, so the walk ends even if the parent links form a loop.
        if (result.contains(next))
            continue;
        result.insert(next);
        const auto found = children.constFind(next);
        if (found != children.constEnd())
            stack.append(*found);
    }
    return result;
}

// Opens or closes the popup with the defaults. A request for the present state does nothing, and
// opening is refused until the queue is initialised, the same condition under which render()
// enables the button.
void ProcessingWorkspace::setShowingSettings(bool showing)
{
    if (showing == m_showingSettings)
        return;
    if (showing && !m_queue->initialized())
        return;
    m_showingSettings = showing;
    if (showing) {
        auto *popup = new QFrame(this, Qt::Popup);
        // Closing deletes the popup, and the destroyed handler below relies on that to reset the
        // state, including when the user dismisses it by clicking elsewhere.
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setFrameShape(QFrame::StyledPanel);
        popup->setFixedWidth(420);
        auto *column = new QVBoxLayout(popup);
        column->setContentsMargins(0, 0, 0, 0);
        m_defaults = new ProcessingDefaultsPanel(m_model->documentLayoutAvailable());
        column->addWidget(m_defaults);
        connect(m_defaults, &ProcessingDefaultsPanel::edited, this,
                [this](const ProcessingSettings &s) { m_queue->setSettings(s); });
        connect(m_defaults, &ProcessingDefaultsPanel::reloadRequested, this,
                [this] { detach(m_queue->reloadSettings(), m_queue); });
        // Closing the popup in whatever way ends the showing.
        connect(popup, &QObject::destroyed, this, [this] {
            m_showingSettings = false;
            m_defaults = nullptr;
        });
        m_popup = popup;
        // The panel is filled before adjustSize(), so that the popup is measured with its real
        // contents.
        renderDefaults();
        popup->adjustSize();
        QPoint at = m_settingsButton->mapToGlobal(QPoint(0, m_settingsButton->height()));
        if (const QScreen *screen = this->screen()) {
            const QRect room = screen->availableGeometry();
            // Lines up the right edges of popup and button, then keeps the popup on the screen. A
            // button at x 900 and 80 wide gives 900 + 80 - 420 = 560; one at x 100 gives -240,
            // which becomes the screen's left edge. The inner max matters on a screen narrower
            // than the popup, since std::clamp requires that the upper bound is not below the
            // lower.
            at.setX(std::clamp(at.x() + m_settingsButton->width() - popup->width(), room.left(),
                               std::max(room.left(), room.right() - popup->width())));
        }
        popup->move(at);
        popup->show();
    } else if (m_popup) {
        m_popup->close();
    }
}

// Opens one preview at a time: while a sheet exists, further requests are dropped. The row is
// taken by value, so later changes to the queue's list do not affect the open sheet.
void ProcessingWorkspace::setPreview(std::optional<ProcessingRow> row)
{
    if (m_sheet || !row)
        return;
    // Stored before the sheet is built, because the sheet's arguments are read from it.
    m_preview = std::move(row);
    auto *sheet = new ProcessingPreview(m_model, m_preview->id, m_preview->title,
                                        m_preview->candidate_id, this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the end of the preview is learnt from this signal.
    connect(sheet, &QDialog::finished, this, [this] { m_preview.reset(); });
    m_sheet = sheet;
    sheet->open();
}

// Fills the folder filter with "all" followed by the tree's folders and attachments, labelled by
// relative path or, lacking one, by title. Labels may repeat; the node id in the item data tells
// them apart.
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
    // Compares the box with the new entries item by item and leaves it untouched when nothing
    // differs, since the model's snapshot may change for reasons that do not concern folders.
    bool same = entries.size() == m_folderFilter->count();
    for (int i = 0; same && i < entries.size(); ++i)
        same = m_folderFilter->itemText(i) == entries[i].first &&
               m_folderFilter->itemData(i).toString() == entries[i].second;
    if (same)
        return;
    // Clearing the box moves its index to -1 and the first added item moves it to 0. Unblocked,
    // the handler would set m_folder to an empty string and then to "all", and the user's choice
    // would be lost.
    const QSignalBlocker block(m_folderFilter);
    m_folderFilter->clear();
    for (const auto &[label, value] : entries)
        m_folderFilter->addItem(label, value);
    // A folder that left the tree stays chosen and hides every row.
    m_folderFilter->setCurrentIndex(m_folderFilter->findData(m_folder));
}

// Chooses between side by side and stacked for the search row and the batch panel, by comparing
// the width they need with the width inside the margins. With the folder box at its minimum, the
// filters need 130 + 155 + 190 + 2 * 8 = 491, and the whole row 230 + 10 + 491 = 731. At a pane
// width of 800 the room is 760 and the row fits; at 760 the room is 720 and it is stacked.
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
    // Uses the size hints of the two groups, not their present widths: stacked groups stretch with
    // the panel, and measuring them would make the result depend on the current direction.
    // Spacing, margins and the constant add 32 + 24 + 2 = 58 to the hints.
    const int batch = m_selectionControls->sizeHint().width() +
                      m_batchControls->sizeHint().width() + 2 * m_batchLayout->spacing() + 2 +
                      inner.left() + inner.right();
    const bool beside = batch <= room;
    const auto batchDirection = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // The upright divider makes sense only between groups that stand side by side. It starts
    // visible and the layout starts left to right, so changing both together keeps them in step.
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

// Brings the widgets into line with the queue and the members. While the list is not current, the
// shown rows are an empty list, the count is hidden and the batch panel is disabled.
void ProcessingWorkspace::render()
{
    const bool current = m_queue->listCurrent();
    const QList<ProcessingRow> shown = current ? visible() : QList<ProcessingRow>();

    m_count->setVisible(current);
    if (current)
        m_count->setText(QStringLiteral("%1 of %2 documents").arg(shown.size()).arg(m_queue->total()));
    m_settingsButton->setEnabled(m_queue->initialized());
    m_batch->setEnabled(current);

    const std::optional<QString> &error = m_queue->error();
    m_errorLine->setText(error.value_or(QString()));
    m_errorLine->setVisible(bool(error));
    const std::optional<QString> &listError = m_queue->listError();
    m_listErrorLine->setText(listError.value_or(QString()));
    m_listErrorLine->setVisible(bool(listError));

    // A current list shows the table. Otherwise the loading page is shown until there is a list
    // error, and then an empty page, with the message in the line above it.
    QWidget *content = current        ? static_cast<QWidget *>(m_table)
                       : !listError   ? static_cast<QWidget *>(m_loading)
                                      : m_empty;
    if (m_content->currentWidget() != content)
        m_content->setCurrentWidget(content);
    // The table keeps its earlier rows while the list is not current. This must come before
    // renderSelection(), which looks up row numbers in the table's model.
    if (current)
        m_table->queue()->setRows(shown);

    renderSelection(shown);
    renderFooter(shown);
    renderDefaults();
}

void ProcessingWorkspace::renderSelection(const QList<ProcessingRow> &shown)
{
    // Drops selected documents that the filters now hide, so a batch cannot include rows the user
    // does not see; widening the filter again does not bring them back. This is skipped while the
    // list is not current, because the shown rows are empty then and the whole selection would be
    // lost.
    if (m_queue->listCurrent()) {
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
    // The ids come from a set in no particular order, and finding runs needs ascending rows. Rows
    // 2, 3, 4 and 7 become two ranges, 2 to 4 and 7 to 7.
    std::sort(rows.begin(), rows.end());
    QItemSelection wanted;
    const int last = ProcessingQueueModel::ColumnCount - 1;
    for (int i = 0; i < rows.size();) {
        int j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        // Each range spans all columns, because selectedRows() reports a row only when the whole
        // of it is selected.
        wanted.select(queue->index(rows[i], 0), queue->index(rows[j], last));
        i = j + 1;
    }
    QSet<int> have;
    for (const QModelIndex &index : selection->selectedRows())
        have.insert(index.row());
    // The table is touched only when its selection differs from the wanted one. The flag makes
    // tableSelectionChanged() ignore the signal that select() sends during the call, which would
    // otherwise be taken for a user's choice.
    if (have != QSet<int>(rows.begin(), rows.end())) {
        m_syncingSelection = true;
        selection->select(wanted, QItemSelectionModel::ClearAndSelect);
        m_syncingSelection = false;
    }

    m_selectedCount->setText(QStringLiteral("%1 selected").arg(m_selected.size()));
    m_clear->setEnabled(!m_selected.isEmpty());
    selectData(m_batchProcessor, m_processor);
    {
        // Without the block, a changed check mark would call the toggled handler and start another
        // render inside this one.
        const QSignalBlocker block(m_reviewBox);
        m_reviewBox->setChecked(m_review);
    }
    m_startButton->setText(m_processor == QLatin1String("agent")
                               ? QStringLiteral("Queue selected")
                               : QStringLiteral("Process selected"));
    m_startButton->setAccessibleName(m_startButton->text());
    m_startButton->setEnabled(!m_selected.isEmpty() && !m_queue->busy());
}

// Takes over a selection made by the user in the table, translating rows to ids. Changes made by
// renderSelection() are ignored through the flag.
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
    // Equal sets end the exchange between table and members here, without another render.
    if (ids == m_selected)
        return;
    m_selected = ids;
    render();
}

// Shows the error and the actions for a single selected document. With none or several selected,
// or a list that is not current, row stays null and the error and both row buttons are hidden.
void ProcessingWorkspace::renderFooter(const QList<ProcessingRow> &shown)
{
    const ProcessingRow *row = nullptr;
    if (m_queue->listCurrent() && m_selected.size() == 1) {
        const QString &id = *m_selected.cbegin();
        for (const ProcessingRow &r : shown) {
            if (r.id == id) {
                // Points into the caller's list, so it is valid only during this call; the loop
                // variable must remain a reference.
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

// Does nothing while the settings popup is closed, so render() and the queue's settings signal can
// both call it freely.
void ProcessingWorkspace::renderDefaults()
{
    if (m_defaults)
        m_defaults->show(m_queue->settings(), m_queue->savingSettings(), m_queue->settingsError());
}

#include "sourcesview.h"

#include "holletmodel.h"
#include "symbolicons.h"
#include "text.h"
#include "textstyle.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCollator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

namespace {

QPushButton *button(const QString &text)
{
    auto *b = new QPushButton(text);
    b->setAccessibleName(text);
    // Return in the search field must press nothing.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QPushButton *linkButton(const QString &text, const QString &name)
{
    auto *b = button(text);
    b->setAccessibleName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    QPalette palette = b->palette();
    palette.setColor(QPalette::ButtonText, TextStyle::colour(TextStyle::Colour::accent));
    b->setPalette(palette);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    return b;
}

QLabel *iconLabel(const QString &symbol, int size = 14)
{
    auto *label = new QLabel;
    label->setPixmap(SymbolIcons::icon(symbol).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

bool choosable(const SourceCandidate &candidate, const QString &page)
{
    const bool kind = Text::same(candidate.kind, QStringLiteral("page")) ||
                      Text::same(candidate.kind, QStringLiteral("note")) ||
                      Text::same(candidate.kind, QStringLiteral("source"));
    return kind && candidate.id != page;
}

// A chosen source on a faint rounded rectangle.
class SourceRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        TextStyle::fillRounded(this, 7, TextStyle::Colour::secondary, 0.06);
    }
};

void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Later: this may run inside a signal of one of its buttons.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

SourcesView::SourcesView(HolletModel *model, QString nodeID, QWidget *parent)
    : QDialog(parent), m_model(model), m_nodeID(std::move(nodeID))
{
    setWindowTitle(QStringLiteral("Sources"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(680, 650);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    // Header.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel *sheetTitle = TextStyle::plainLabel(QStringLiteral("Sources"));
    TextStyle::apply(sheetTitle, TextStyle::Font::title2, QFont::Bold);
    QString pageTitle = QStringLiteral("Document");
    if (const std::optional<HolletInfo> hollet = m_model ? m_model->hollet() : std::nullopt) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.id == m_nodeID) {
                pageTitle = node.title;
                break;
            }
        }
    }
    QLabel *pageLabel = TextStyle::plainLabel(pageTitle);
    pageLabel->setAccessibleName(QStringLiteral("Page"));
    TextStyle::apply(pageLabel, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    titles->addWidget(sheetTitle);
    titles->addWidget(pageLabel);
    header->addLayout(titles, 1);
    m_save = button(QStringLiteral("Save sources"));
    // Prominent, without becoming the dialog's default button.
    TextStyle::makeProminent(m_save);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    header->addWidget(m_save, 0, Qt::AlignTop);
    stack->addLayout(header);

    QLabel *explanation = TextStyle::plainLabel(QStringLiteral(
        "Documents this page relies on. Links in the text do not automatically become sources."));
    explanation->setWordWrap(true);
    TextStyle::apply(explanation, TextStyle::Font::callout, QFont::Normal,
                     TextStyle::Colour::secondary);
    stack->addWidget(explanation);

    m_errorLabel = TextStyle::plainLabel();
    m_errorLabel->setAccessibleName(QStringLiteral("Error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle::apply(m_errorLabel, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::red);
    m_errorLabel->hide();
    stack->addWidget(m_errorLabel);

    // The chosen sources.
    m_chosenArea = new QScrollArea;
    m_chosenArea->setFrameShape(QFrame::NoFrame);
    m_chosenArea->setWidgetResizable(true);
    m_chosenArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *chosen = new QWidget;
    auto *chosenStack = new QVBoxLayout(chosen);
    chosenStack->setContentsMargins(0, 0, 0, 0);
    chosenStack->setSpacing(8);
    m_heading = TextStyle::plainLabel();
    m_heading->setAccessibleName(QStringLiteral("Selected sources"));
    TextStyle::apply(m_heading, TextStyle::Font::headline, QFont::DemiBold);
    m_none = TextStyle::plainLabel(QStringLiteral("No sources selected."));
    m_none->setContentsMargins(0, 8, 0, 8);
    TextStyle::apply(m_none, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    chosenStack->addWidget(m_heading);
    chosenStack->addWidget(m_none);
    m_chosenRows = new QVBoxLayout;
    m_chosenRows->setSpacing(8);
    chosenStack->addLayout(m_chosenRows);
    chosenStack->addStretch(1);
    m_chosenArea->setWidget(chosen);
    stack->addWidget(m_chosenArea, 1);

    stack->addWidget(TextStyle::divider());

    auto *browseRow = new QHBoxLayout;
    m_toggle = button(QStringLiteral("Add sources…"));
    connect(m_toggle, &QPushButton::clicked, this, [this] { setBrowsing(!m_browsing); });
    m_count = TextStyle::plainLabel();
    m_count->setAccessibleName(QStringLiteral("Source count"));
    TextStyle::apply(m_count, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    browseRow->addWidget(m_toggle);
    browseRow->addStretch(1);
    browseRow->addWidget(m_count);
    stack->addLayout(browseRow);

    // The browser.
    m_browser = new QWidget;
    {
        auto *browser = new QVBoxLayout(m_browser);
        browser->setContentsMargins(0, 0, 0, 0);
        browser->setSpacing(16);
        m_queryField = new QLineEdit;
        m_queryField->setPlaceholderText(QStringLiteral("Find a source by title"));
        m_queryField->setAccessibleName(m_queryField->placeholderText());
        connect(m_queryField, &QLineEdit::textChanged, this, &SourcesView::setQuery);
        browser->addWidget(m_queryField);
        auto *crumbs = new QWidget;
        crumbs->setAccessibleName(QStringLiteral("Breadcrumb"));
        // One line: what does not fit is cut off.
        crumbs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        m_breadcrumb = new QHBoxLayout(crumbs);
        m_breadcrumb->setContentsMargins(0, 0, 0, 0);
        m_breadcrumb->setSpacing(4);
        browser->addWidget(crumbs);
        auto *area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setMinimumHeight(180);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget;
        auto *listStack = new QVBoxLayout(list);
        listStack->setContentsMargins(8, 4, 8, 4);
        listStack->setSpacing(6);
        m_candidateRows = new QVBoxLayout;
        m_candidateRows->setSpacing(6);
        listStack->addLayout(m_candidateRows);
        m_noneFound = TextStyle::plainLabel(QStringLiteral("No sources found."));
        TextStyle::apply(m_noneFound, TextStyle::Font::body, QFont::Normal,
                         TextStyle::Colour::secondary);
        listStack->addWidget(m_noneFound);
        m_more = button(QStringLiteral("Load more"));
        connect(m_more, &QPushButton::clicked, this, [this] { browse(true); });
        listStack->addWidget(m_more, 0, Qt::AlignLeft);
        listStack->addStretch(1);
        area->setWidget(list);
        browser->addWidget(area, 1);
    }
    m_browser->hide();
    stack->addWidget(m_browser, 2);

    auto *bottom = new QHBoxLayout;
    QPushButton *cancel = button(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_progress = new QProgressBar;
    m_progress->setAccessibleName(QStringLiteral("Busy"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 10);
    m_progress->hide();
    bottom->addWidget(cancel);
    bottom->addStretch(1);
    bottom->addWidget(m_progress);
    stack->addLayout(bottom);

    connect(this, &QDialog::finished, this, [this] { ++m_queryRun; });
    showSelection();
    showCandidates();
    showState();
    load();
}

QJsonObject SourcesView::withHollet(QJsonObject params) const
{
    params.insert(QStringLiteral("holletId"),
                  m_model ? m_model->holletID().value_or(QString()) : QString());
    return params;
}

QCoro::Task<> SourcesView::load()
{
    const QPointer<SourcesView> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    setBusy(true);
    const bool saved = co_await model->save();
    if (!self)
        co_return;
    if (!saved || !model) {
        self->setError(saveBlockedSentence);
        self->setBusy(false);
        co_return;
    }
    const QJsonObject params = withHollet({{QStringLiteral("id"), m_nodeID}});
    const CoreOutcome<SourceStatus> status =
        co_await model->core()->attempt<SourceStatus>(QStringLiteral("sources.status"), params);
    if (!self)
        co_return;
    if (!status) {
        self->setError(status.failure);
        self->setBusy(false);
        co_return;
    }
    QSet<QString> ids;
    for (const SourceState &source : status->sources) {
        ids.insert(source.document_id);
        // A repeated id keeps its first title.
        if (!self->m_titles.contains(source.document_id))
            self->m_titles.insert(source.document_id, source.title);
    }
    self->m_selected = ids;
    self->m_original = ids;
    self->m_revision = status->revision;
    if (!self->m_revision && model) {
        if (const std::optional<HolletInfo> hollet = model->hollet()) {
            for (const HolletNode &node : hollet->nodes) {
                if (node.id == self->m_nodeID) {
                    self->m_revision = node.revision;
                    break;
                }
            }
        }
    }
    self->setBusy(false);
    self->showSelection();
    self->showCandidates();
}

QCoro::Task<> SourcesView::browse(bool more)
{
    const QPointer<SourcesView> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    const qint64 generation = ++m_generation;
    setBusy(true);
    QJsonObject params{{QStringLiteral("id"), m_nodeID},
                       {QStringLiteral("query"), m_query},
                       {QStringLiteral("parentId"), m_path.isEmpty()
                                                        ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(m_path.last().id)},
                       {QStringLiteral("offset"), more ? m_nextOffset.value_or(0) : 0}};
    params = withHollet(params);
    const CoreOutcome<SourceCandidates> reply = co_await model->core()->attempt<SourceCandidates>(
        QStringLiteral("sources.candidates"), params);
    // Only the latest browse is applied; an older one leaves busy to the newer.
    if (!self || generation != self->m_generation)
        co_return;
    if (!reply) {
        self->setError(reply.failure);
        self->setBusy(false);
        co_return;
    }
    if (more)
        self->m_candidates.append(reply->items);
    else
        self->m_candidates = reply->items;
    self->m_nextOffset = reply->next_offset;
    self->setBusy(false);
    self->showCandidates();
}

QCoro::Task<> SourcesView::save()
{
    const QPointer<SourcesView> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model || !m_revision)
        co_return;
    setBusy(true);
    QStringList ids(m_selected.begin(), m_selected.end());
    std::sort(ids.begin(), ids.end());
    const QJsonObject change{{QStringLiteral("kind"), QStringLiteral("sources")},
                             {QStringLiteral("document_id"), m_nodeID},
                             {QStringLiteral("expected_revision"), *m_revision},
                             {QStringLiteral("source_ids"), QJsonArray::fromStringList(ids)},
                             {QStringLiteral("reason"), changeReason}};
    const QJsonObject params = withHollet({{QStringLiteral("change"), change}});
    const CoreOutcome<ResultOK> applied =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("workflow.apply"), params);
    if (!self)
        co_return;
    if (!applied) {
        self->setError(applied.failure);
        self->setBusy(false);
        co_return;
    }
    if (model)
        co_await model->refresh();
    if (!self)
        co_return;
    self->done(QDialog::Accepted);
    self->setBusy(false);
}

QString SourcesView::title(const QString &id) const
{
    if (const auto known = m_titles.constFind(id); known != m_titles.constEnd())
        return *known;
    if (const std::optional<HolletInfo> hollet = m_model ? m_model->hollet() : std::nullopt) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.id == id)
                return node.title;
        }
    }
    return unavailableTitle;
}

QStringList SourcesView::orderedSelection() const
{
    QList<std::pair<QString, QString>> rows; // title, id
    for (const QString &id : m_selected)
        rows.append({title(id), id});
    const QCollator collator = Text::titleCollator();
    std::sort(rows.begin(), rows.end(), [&collator](const auto &a, const auto &b) {
        const int order = collator.compare(a.first, b.first);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    QStringList ids;
    for (const auto &row : rows)
        ids.append(row.second);
    return ids;
}

void SourcesView::setBrowsing(bool browsing)
{
    if (browsing == m_browsing)
        return;
    m_browsing = browsing;
    if (browsing) {
        browse(false);
        startQueryTask();
    } else {
        ++m_queryRun;
    }
    showState();
    showSelection();
    showCandidates();
}

void SourcesView::setQuery(const QString &query)
{
    if (m_queryField->text() != query)
        m_queryField->setText(query); // comes back here through textChanged
    if (query == m_query)
        return;
    m_query = query;
    if (m_browsing)
        startQueryTask();
}

void SourcesView::startQueryTask()
{
    const quint64 run = ++m_queryRun;
    Clock *clock = m_model ? m_model->clock() : Clock::system();
    clock->schedule(queryDelay, this, [this, run] {
        if (run == m_queryRun && m_browsing)
            browse(false);
    });
}

void SourcesView::showWorkspace()
{
    m_path.clear();
    setQuery(QString());
    browse(false);
    showCandidates();
}

void SourcesView::showPathEntry(int index)
{
    if (index < 0 || index >= m_path.size())
        return;
    m_path = m_path.mid(0, index + 1);
    setQuery(QString());
    browse(false);
    showCandidates();
}

void SourcesView::browseInto(const SourceCandidate &candidate)
{
    m_path.append(candidate);
    setQuery(QString());
    browse(false);
    showCandidates();
}

void SourcesView::setChosen(const SourceCandidate &candidate, bool chosen)
{
    if (chosen) {
        m_selected.insert(candidate.id);
        m_titles.insert(candidate.id, candidate.title);
    } else {
        m_selected.remove(candidate.id);
    }
    showSelection();
    showCandidates();
}

void SourcesView::remove(const QString &id)
{
    m_selected.remove(id);
    showSelection();
    showCandidates();
}

void SourcesView::setBusy(bool busy)
{
    m_busy = busy;
    showState();
    if (m_browser->isVisible() || m_browsing)
        showCandidates();
}

void SourcesView::setError(const QString &sentence)
{
    // Stays until the sheet closes: no later success clears it.
    m_error = sentence;
    m_errorLabel->setText(sentence);
    m_errorLabel->show();
}

void SourcesView::showState()
{
    m_save->setEnabled(!m_busy && m_revision && m_selected != m_original);
    m_progress->setVisible(m_busy);
    m_toggle->setText(m_browsing ? QStringLiteral("Hide browser") : QStringLiteral("Add sources…"));
    m_toggle->setAccessibleName(m_toggle->text());
    m_browser->setVisible(m_browsing);
    m_chosenArea->setMaximumHeight(m_browsing ? 170 : QWIDGETSIZE_MAX);
}

void SourcesView::showSelection()
{
    m_heading->setText(QStringLiteral("Selected sources (%1)").arg(m_selected.size()));
    m_none->setVisible(m_selected.isEmpty());
    m_count->setText(QStringLiteral("%1 of 100 sources").arg(m_selected.size()));
    clear(m_chosenRows);
    for (const QString &id : orderedSelection()) {
        auto *row = new SourceRow;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(iconLabel(QStringLiteral("doc.text")));
        QLabel *label = TextStyle::plainLabel(title(id));
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label, 1);
        auto *removeButton = new QToolButton;
        removeButton->setAutoRaise(true);
        removeButton->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle")));
        removeButton->setAccessibleName(QStringLiteral("Remove source ") + title(id));
        connect(removeButton, &QToolButton::clicked, this, [this, id] { remove(id); });
        layout->addWidget(removeButton);
        m_chosenRows->addWidget(row);
    }
    showState();
}

void SourcesView::showCandidates()
{
    // Breadcrumb.
    clear(m_breadcrumb);
    QPushButton *root = linkButton(QStringLiteral("Workspace"), QStringLiteral("Workspace"));
    connect(root, &QPushButton::clicked, this, &SourcesView::showWorkspace);
    m_breadcrumb->addWidget(root);
    for (int i = 0; i < m_path.size(); ++i) {
        QLabel *slash = TextStyle::plainLabel(QStringLiteral("/"));
        TextStyle::apply(slash, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::tertiary);
        m_breadcrumb->addWidget(slash);
        const QString elided = fontMetrics().elidedText(m_path[i].title, Qt::ElideMiddle, 200);
        QPushButton *entry = linkButton(elided, m_path[i].title);
        connect(entry, &QPushButton::clicked, this, [this, i] { showPathEntry(i); });
        m_breadcrumb->addWidget(entry);
    }
    m_breadcrumb->addStretch(1);

    clear(m_candidateRows);
    const bool full = m_selected.size() > limit - 1;
    for (const SourceCandidate &candidate : m_candidates) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 5, 0, 5);
        if (choosable(candidate, m_nodeID)) {
            auto *box = new QCheckBox(candidate.title);
            box->setAccessibleName(candidate.title);
            const bool chosen = m_selected.contains(candidate.id);
            box->setChecked(chosen);
            // At the limit only removing is possible.
            box->setEnabled(chosen || !full);
            connect(box, &QCheckBox::toggled, this,
                    [this, candidate](bool on) { setChosen(candidate, on); });
            layout->addWidget(box, 1);
        } else {
            layout->addWidget(iconLabel(QStringLiteral("folder")));
            QLabel *label = TextStyle::plainLabel(candidate.title);
            label->setAccessibleName(candidate.title);
            layout->addWidget(label, 1);
        }
        if (candidate.status == QLatin1String("missing")) {
            QLabel *warning = iconLabel(QStringLiteral("exclamationmark.triangle"));
            warning->setToolTip(
                QStringLiteral("Original unavailable; retained text is still available."));
            warning->setAccessibleName(warning->toolTip());
            layout->addWidget(warning);
        }
        if (candidate.hasChildren) {
            auto *into = new QToolButton;
            into->setAutoRaise(true);
            into->setIcon(SymbolIcons::icon(QStringLiteral("chevron.right")));
            into->setAccessibleName(QStringLiteral("Browse ") + candidate.title);
            connect(into, &QToolButton::clicked, this,
                    [this, candidate] { browseInto(candidate); });
            layout->addWidget(into);
        }
        m_candidateRows->addWidget(row);
    }
    m_noneFound->setVisible(m_candidates.isEmpty() && !m_busy);
    m_more->setVisible(bool(m_nextOffset));
    m_more->setEnabled(!m_busy);
}

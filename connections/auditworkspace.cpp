/*
 * Shows the audit log as a table whose rows lead to a page, a proposal or a saved version. A
 * change in the log's records, the filter or the model's snapshot ends in updateRows, which
 * rebuilds the list, hands it to AuditTableModel and then refreshes the panels around the table.
 * AuditDelegate both paints the buttons and computes their rectangles, and the workspace tests
 * clicks against those same rectangles. The workspace keeps the selection as a record id, not a
 * view index, so it outlives a model reset. SavedRevisionContent takes the list's place while a
 * revision id is set.
 */
#include "connections/auditworkspace.h"

#include "connections/audit.h"
#include "core/reviewdate.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>
#include <QToolTip>

namespace {

// Used by both the vertical header and the delegate's size hint, so that the two agree.
constexpr int rowHeight = 30;
constexpr int rowPadding = 10;
constexpr int iconSize = 16;
constexpr int buttonSpacing = 8;
// One string for measuring, painting and the tooltip: the button's width is computed from it, so
// the painted text must be the same.
const QString changeText = QStringLiteral("View change");

QString dateText(const QString &timestamp)
{
    // The user's locale and zone as they are now, so that a change of either shows at once.
    return ReviewDate::text(timestamp, QLocale::system(), QTimeZone::systemTimeZone());
}

} // namespace

// The rows on screen, as the table reads them.
class AuditTableModel : public QAbstractTableModel
{
public:
    // The list starts empty; updateRows fills it through setRows.
    explicit AuditTableModel(QObject *parent) : QAbstractTableModel(parent) {}

    const QList<AuditRow> &rows() const { return m_rows; }
    // k must be in range: at() does no fallback. The reference is good only until the next
    // setRows, so code that may trigger one has to copy the row first, as press does.
    const AuditRow &row(int k) const { return m_rows.at(k); }

    // Equal rows change nothing, so scrolling, hover and focus stay as they are.
    void setRows(QList<AuditRow> rows)
    {
        // AuditRow compares field by field, so a reload that brings nothing new stops here without
        // a signal.
        if (rows == m_rows)
            return;
        // The same ids in the same order mean that only cell contents changed. A row added,
        // dropped or moved makes this false and leads to the reset below.
        bool sameIDs = rows.size() == m_rows.size();
        for (qsizetype i = 0; sameIDs && i < rows.size(); ++i)
            sameIDs = rows.at(i).id == m_rows.at(i).id;
        if (sameIDs) {
            m_rows = std::move(rows);
            // The range is never empty here: two empty lists are equal and have already returned
            // above.
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
            return;
        }
        // A reset makes the view drop its current index, which is why it is the last resort. The
        // highlighted row survives, because the workspace finds it by id.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // A valid parent is a cell, and cells of a flat table have no children, so both counts are 0
    // for it.
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(AuditWorkspace::columns.size());
    }

    // The one source of cell text for the model, the painter and the tooltips. Column 5 falls to
    // the default and gives an empty string, since its content is buttons and not text.
    static QString text(const AuditRow &row, int column)
    {
        switch (column) {
        case 0:
            return row.document;
        case 1:
            return row.action;
        case 2:
            return AuditRows::outcomeLabel(row.outcome);
        case 3:
            return row.actor;
        case 4:
            return dateText(row.createdAt);
        default:
            return QString();
        }
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const AuditRow &row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return text(row, index.column());
        // The buttons are only painted, so assistive tools find no widgets there. The Details cell
        // therefore names its buttons in words: a row for "Plan" with a proposal and a revision
        // but no detail reads "View change for Plan, View saved version for Plan".
        case Qt::AccessibleTextRole:
            if (index.column() == 5) {
                QStringList names;
                if (!row.detail.isEmpty())
                    names.append(QStringLiteral("Show details for ") + row.document);
                if (row.proposalID)
                    names.append(QStringLiteral("View change for ") + row.document);
                if (row.revisionID)
                    names.append(QStringLiteral("View saved version for ") + row.document);
                return names.join(QStringLiteral(", "));
            }
            return text(row, index.column());
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The section is checked before it indexes columns, because operator[] of std::array does
        // no check of its own.
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= int(AuditWorkspace::columns.size()))
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(AuditWorkspace::columns[section].title);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

private:
    QList<AuditRow> m_rows;
};

// Paints each cell of a row, its background from the workspace's selection, and the buttons of
// the Document and Details cells; the workspace hit-tests clicks through buttons().
class AuditDelegate : public QStyledItemDelegate
{
public:
    // A button as laid out in a cell. rect is in the coordinates of the cell passed to buttons(),
    // which is the table's viewport for all callers here. asText is set only for a change button
    // wide enough to show its words.
    struct Placed
    {
        AuditWorkspace::Button kind;
        QRect rect;
        bool asText = false;
    };

    // The workspace is also the parent, so the delegate does not outlive it. The three pointers
    // are borrowed, not owned.
    AuditDelegate(AuditWorkspace *workspace, AuditTableModel *rows, HolletModel *model)
        : QStyledItemDelegate(workspace), m_workspace(workspace), m_rows(rows), m_model(model)
    {}

    // The content of a cell: its share of the usable width, after the row's left padding.
    QRect content(const QRect &cell, int column) const
    {
        // The section in the header is wider than this content by columnGap, so text and buttons
        // stop short of the next column. An unknown column gets width 0 from value().
        const QList<int> widths = m_workspace->cellWidths();
        QRect r = cell;
        r.setLeft(cell.left() + (column == 0 ? rowPadding : 0));
        r.setWidth(widths.value(column));
        return r;
    }

    // A title is a link only while the index still knows the node. Both paint and buttons ask
    // here, so a title drawn as a link is also clickable, and one drawn in the secondary colour is
    // not.
    bool offersDocument(const AuditRow &row) const
    {
        if (!row.nodeID)
            return false;
        // The shared pointer is held in a local so that the index stays alive during the lookup.
        const std::shared_ptr<const OutlineIndex> index = m_model->outlineIndex();
        return AuditRows::title(index.get(), *row.nodeID).has_value();
    }

    // Lays out the buttons of one cell from left to right. Painting, tooltips, clicks and
    // buttonRect all use this result, so a layout change belongs here and nowhere else. Callers
    // must pass the callout font that paint uses, or the measured widths no longer match the drawn
    // text.
    QList<Placed> buttons(const AuditRow &row, int column, const QRect &cell,
                          const QFont &font) const
    {
        QList<Placed> out;
        const QRect area = content(cell, column);
        if (column == 0 && offersDocument(row)) {
            // Measured in the medium weight because paint draws link titles in it. The button ends
            // with the text, or with the cell if the title is elided, so a click in the blank
            // space beside a short title just selects the row.
            QFont medium = font;
            medium.setWeight(QFont::Medium);
            const int width =
                std::min(QFontMetrics(medium).horizontalAdvance(row.document), area.width());
            out.append({AuditWorkspace::Button::document,
                        QRect(area.left(), area.top(), width, area.height())});
        } else if (column == 5) {
            int x = area.left();
            // Centres the icon vertically: in a cell 30 high the offset is (30 - 16) / 2 = 7.
            const int top = area.top() + (area.height() - iconSize) / 2;
            if (!row.detail.isEmpty()) {
                out.append({AuditWorkspace::Button::details, QRect(x, top, iconSize, iconSize)});
                x += iconSize + buttonSpacing;
            }
            if (row.proposalID) {
                // Room kept for the saved version icon, so that the change text can't push it out
                // of the cell. With a content width of 121 and a details icon, x is 16 + 8 = 24
                // from the left and after is 8 + 16 = 24, so text up to 121 - 24 - 24 = 73 wide
                // fits. Wider text becomes an icon.
                const int after = row.revisionID ? buttonSpacing + iconSize : 0;
                const int textWidth = QFontMetrics(font).horizontalAdvance(changeText);
                if (x + textWidth + after <= area.left() + area.width()) {
                    out.append({AuditWorkspace::Button::change,
                                QRect(x, area.top(), textWidth, area.height()), true});
                    x += textWidth + buttonSpacing;
                } else {
                    out.append({AuditWorkspace::Button::change, QRect(x, top, iconSize, iconSize)});
                    x += iconSize + buttonSpacing;
                }
            }
            if (row.revisionID)
                out.append(
                    {AuditWorkspace::Button::savedVersion, QRect(x, top, iconSize, iconSize)});
        }
        return out;
    }

    // Draws the whole cell itself without calling the base class, so the style's own selection,
    // hover and focus marks do not appear.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const int k = index.row();
        const AuditRow &row = m_rows->row(k);
        painter->save();
        QColor fill;
        // Selection wins over the stripe. Without a selection the optional is empty and equals no
        // id, so rows 0, 2, 4 and so on get the faint fill and the others stay unpainted, which
        // isValid() detects.
        if (m_workspace->selection() == row.id)
            fill = TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::accent), 0.12);
        else if (k % 2 == 0)
            fill = TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::primary), 0.035);
        if (fill.isValid())
            painter->fillRect(option.rect, fill);
        const QFont font = TextStyle::font(TextStyle::Font::callout);
        const int column = index.column();
        const QRect area = content(option.rect, column);
        // Keeps the drawing inside this cell; save and restore keep the clip, font and pen from
        // leaking into the next one.
        painter->setClipRect(option.rect);
        if (column == 5) {
            for (const Placed &b : buttons(row, column, option.rect, font)) {
                if (b.asText) {
                    painter->setFont(font);
                    painter->setPen(TextStyle::colour(TextStyle::Colour::accent));
                    painter->drawText(b.rect, Qt::AlignLeft | Qt::AlignVCenter, changeText);
                    continue;
                }
                // Only details, change and savedVersion can occur in column 5, so the last branch
                // stands for savedVersion.
                const char *symbol = b.kind == AuditWorkspace::Button::details ? "info.circle"
                                     : b.kind == AuditWorkspace::Button::change
                                         ? "doc.text.magnifyingglass"
                                         : "clock.arrow.circlepath";
                SymbolIcons::icon(QString::fromLatin1(symbol)).paint(painter, b.rect);
            }
        } else {
            // This font has to stay in step with the one buttons() measures with for column 0, or
            // the clickable width no longer matches the title.
            QFont cellFont = font;
            TextStyle::Colour colour = TextStyle::Colour::primary;
            if (column == 0) {
                if (offersDocument(row))
                    cellFont.setWeight(QFont::Medium);
                else
                    colour = TextStyle::Colour::secondary;
            } else if (column == 2 || column == 4) {
                colour = TextStyle::Colour::secondary;
            }
            painter->setFont(cellFont);
            painter->setPen(TextStyle::colour(colour));
            const QString text = AuditTableModel::text(row, column);
            painter->drawText(
                area, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(cellFont).elidedText(text, Qt::ElideRight, area.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The width can be 0 because the header's sections are fixed and set by layoutColumns, not
        // taken from hints.
        return {0, rowHeight};
    }

    // Picks the tooltip for the point under the cursor: a button's own text if one is hit, else
    // the full cell text, which also reveals what was elided. Between the buttons of column 5 that
    // text is empty, so an earlier tooltip is hidden.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Other kinds of help, and points outside the rows, go to the base class.
        if (!index.isValid() || event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const AuditRow &row = m_rows->row(index.row());
        QString tip = AuditTableModel::text(row, index.column());
        const QFont font = TextStyle::font(TextStyle::Font::callout);
        for (const Placed &b : buttons(row, index.column(), option.rect, font)) {
            if (!b.rect.contains(event->pos()))
                continue;
            switch (b.kind) {
            case AuditWorkspace::Button::document:
                tip = QStringLiteral("Open ") + row.document;
                break;
            case AuditWorkspace::Button::details:
                tip = QStringLiteral("Show activity details");
                break;
            case AuditWorkspace::Button::change:
                tip = changeText;
                break;
            case AuditWorkspace::Button::savedVersion:
                tip = QStringLiteral("View saved version");
                break;
            }
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

private:
    AuditWorkspace *m_workspace;
    AuditTableModel *m_rows;
    HolletModel *m_model;
};

// Builds the widgets, shows the loading message and starts the load. updateView has to come before
// load(), because a QCoro task starts running as soon as it is called and may set the result
// itself.
SavedRevisionContent::SavedRevisionContent(HolletModel *model, QString revisionID, QWidget *parent)
    : QWidget(parent), m_model(model), m_revisionID(std::move(revisionID))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(TextStyle::plainLabel(QStringLiteral("Saved version"), TextStyle::Font::headline,
                                 TextStyle::Colour::primary, QFont::DemiBold));
    m_meta = TextStyle::plainLabel(QString(), TextStyle::Font::caption, TextStyle::Colour::secondary);
    m_meta->setAccessibleName(QStringLiteral("Saved version details"));
    layout->addWidget(m_meta);
    m_body = new QPlainTextEdit;
    m_body->setReadOnly(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setFont(TextStyle::monospaced(TextStyle::Font::callout));
    m_body->setAccessibleName(QStringLiteral("Saved content"));
    m_body->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_body, 1);
    m_messageLabel = TextStyle::plainLabel(m_message, TextStyle::Font::body);
    m_messageLabel->setWordWrap(true);
    layout->addWidget(m_messageLabel);
    layout->addStretch();
    updateView();
    detach(load(), this);
}

// Fetches the revision once and shows it, or the reason why there is none. The request can succeed
// without a revision, when the content is gone, and that differs from a request that failed.
QCoro::Task<> SavedRevisionContent::load()
{
    // The widget can be deleted while the request is pending, for instance when setRevisionID
    // closes or switches the version. After co_await no member may be touched until this pointer
    // has been checked.
    const QPointer<SavedRevisionContent> self = this;
    const CoreOutcome<std::optional<RevisionInfo>> outcome =
        co_await AuditLog::revision(m_model, m_revisionID);
    if (!self)
        co_return;
    if (outcome) {
        m_revision = *outcome;
        // Set on each success, even when a revision came: updateView shows the message only if
        // m_revision is empty.
        m_message = goneText;
    } else {
        m_message = outcome.failure;
    }
    updateView();
    emit loaded();
}

// Shows either the content with its line of details or the message, never both. m_revision alone
// decides, so it has to be set before this call.
void SavedRevisionContent::updateView()
{
    const bool shown = m_revision.has_value();
    m_meta->setVisible(shown);
    m_body->setVisible(shown);
    m_messageLabel->setVisible(!shown);
    m_messageLabel->setText(m_message);
    if (!shown)
        return;
    m_meta->setText(QStringLiteral("Revision ") + QString::number(m_revision->revision) +
                    QStringLiteral(" · ") + m_revision->reason + QStringLiteral(" · ") +
                    dateText(m_revision->created_at));
    // Saved text is shown as it is, never as Markdown or rich text.
    if (m_body->toPlainText() != m_revision->body)
        m_body->setPlainText(m_revision->body);
}

// Builds all widgets first, then connects, then fills. The order matters: updateRows and
// setRevisionID both end in updatePanels, which uses the error label, the detail panel and the
// older button, and polling starts last so that its signals find the connections in place.
AuditWorkspace::AuditWorkspace(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_log(new AuditLog(model, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(TextStyle::plainLabel(QStringLiteral("Audit log"), TextStyle::Font::title2,
                                 TextStyle::Colour::primary, QFont::Bold));
    header->addStretch();
    m_filterField = new QLineEdit;
    m_filterField->setPlaceholderText(QStringLiteral("Filter loaded activity"));
    m_filterField->setAccessibleName(QStringLiteral("Filter loaded activity"));
    m_filterField->setMaximumWidth(300);
    m_filterField->setClearButtonEnabled(false);
    header->addWidget(m_filterField, 1);
    m_refresh = new QToolButton;
    m_refresh->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Refresh audit log"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh audit log"));
    m_refresh->setAutoRaise(true);
    header->addWidget(m_refresh);
    m_back = new QPushButton(QStringLiteral("Back to activity"));
    m_back->setAccessibleName(m_back->text());
    m_back->setAutoDefault(false);
    header->addWidget(m_back);
    layout->addLayout(header);

    m_errorLabel = TextStyle::plainLabel(QString(), TextStyle::Font::body, TextStyle::Colour::red);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAccessibleName(QStringLiteral("Audit log error"));
    layout->addWidget(m_errorLabel);

    // Table, details and the older button share one container, so setRevisionID hides the list as
    // a whole.
    m_list = new QWidget;
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(16);
    m_rowModel = new AuditTableModel(this);
    m_table = new QTableView;
    m_table->setModel(m_rowModel);
    m_delegate = new AuditDelegate(this, m_rowModel, m_model);
    m_table->setItemDelegate(m_delegate);
    // The view's own selection is off because the delegate paints the highlight from the
    // workspace's id. The view still keeps a current index, which the keyboard handling needs.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setMouseTracking(true);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so that the viewport's width doesn't jump when the rows begin or cease to
    // overflow. The column widths are computed from the table's width, not the viewport's.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setAccessibleName(QStringLiteral("Activity"));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView *columnsHeader = m_table->horizontalHeader();
    columnsHeader->setSectionResizeMode(QHeaderView::Fixed);
    // The last section takes up what layoutColumns leaves over, while its content keeps the width
    // from cellWidths.
    columnsHeader->setStretchLastSection(true);
    columnsHeader->setSectionsClickable(false);
    columnsHeader->setHighlightSections(false);
    // Lets a narrow table shrink its sections to the computed widths; the style's minimum would
    // otherwise hold them wider than the delegate expects.
    columnsHeader->setMinimumSectionSize(0);
    columnsHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columnsHeader->setFont(TextStyle::font(TextStyle::Font::caption, QFont::Medium));
    columnsHeader->setStyleSheet(
        QStringLiteral("QHeaderView::section { border: none; background: transparent; "
                       "padding: 8px 0px; color: %1; }"
                       "QHeaderView::section:first { padding-left: %2px; }")
            .arg(TextStyle::colour(TextStyle::Colour::secondary).name())
            .arg(rowPadding));
    // Two filters are needed: resizes and keys are watched on the table, while mouse events arrive
    // at its viewport.
    m_table->installEventFilter(this);
    m_table->viewport()->installEventFilter(this);
    list->addWidget(m_table, 1);

    m_detailPanel = new QWidget;
    auto *detail = new QHBoxLayout(m_detailPanel);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(12);
    auto *detailTitle = TextStyle::plainLabel(QStringLiteral("Details"), TextStyle::Font::callout,
                                   TextStyle::Colour::secondary, QFont::Medium);
    detail->addWidget(detailTitle, 0, Qt::AlignTop);
    m_detailText = TextStyle::plainLabel(QString(), TextStyle::Font::callout);
    m_detailText->setWordWrap(true);
    m_detailText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detailText->setAccessibleName(QStringLiteral("Activity details"));
    detail->addWidget(m_detailText, 1, Qt::AlignTop);
    list->addWidget(m_detailPanel);

    m_older = new QPushButton(QStringLiteral("Load older activity"));
    m_older->setAccessibleName(m_older->text());
    m_older->setAutoDefault(false);
    list->addWidget(m_older, 0, Qt::AlignLeft);
    layout->addWidget(m_list, 1);

    // Holds the SavedRevisionContent, which setRevisionID creates when needed and deletes on
    // closing.
    m_savedSlot = new QWidget;
    auto *saved = new QVBoxLayout(m_savedSlot);
    saved->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_savedSlot, 1);

    connect(m_filterField, &QLineEdit::textChanged, this, &AuditWorkspace::setFilter);
    // A refresh of its own: the polling's restarts never cancel it.
    connect(m_refresh, &QToolButton::clicked, m_log, [log = m_log] { detach(log->load(), log); });
    connect(m_back, &QPushButton::clicked, this, [this] { setRevisionID(std::nullopt); });
    connect(m_older, &QPushButton::clicked, m_log, &AuditLog::loadOlder);
    // recordsChanged rebuilds the rows, while changed only refreshes the panels, such as the error
    // and the older button.
    connect(m_log, &AuditLog::recordsChanged, this, &AuditWorkspace::updateRows);
    connect(m_log, &AuditLog::changed, this, &AuditWorkspace::updatePanels);
    // Titles of pages come from the snapshot.
    connect(m_model, &HolletModel::snapshotChanged, this, &AuditWorkspace::updateRows);

    updateRows();
    // Sets the first visibility: list, filter and refresh shown, back button and saved slot
    // hidden.
    setRevisionID(std::nullopt);
    m_log->startPolling();
}

AuditWorkspace::~AuditWorkspace() = default;

QList<AuditRow> AuditWorkspace::rows() const
{
    // Held in a local so that the index outlives the build, which gets only a raw pointer. This
    // list is computed from the log as it is now; the table shows the one last passed to setRows.
    const std::shared_ptr<const OutlineIndex> index = m_model->outlineIndex();
    return AuditRows::build(m_log->events(), m_log->connections(), m_filter, index.get());
}

void AuditWorkspace::setFilter(const QString &filter)
{
    // Ends the loop with the field: setText below emits textChanged, which calls this method again
    // with the text already stored.
    if (filter == m_filter)
        return;
    // Stored before the field is touched, so that the nested call finds nothing to do. When the
    // user types, the field already holds the text and setText is skipped.
    m_filter = filter;
    if (m_filterField->text() != filter)
        m_filterField->setText(filter);
    updateRows();
}

// Highlights the record with this id and shows its detail. The id isn't checked against the rows,
// so a selection hidden by the filter is kept and shows again once its row returns.
void AuditWorkspace::setSelection(const std::optional<QString> &id)
{
    if (id == m_selection)
        return;
    m_selection = id;
    // The highlight is read while painting and the model hasn't changed, so the repaint must be
    // asked for here.
    m_table->viewport()->update();
    updatePanels();
}

// Opens the saved version with this id, or goes back to the list on none. Asking for the id
// already open keeps its widget and so does not load again; another id replaces the widget,
// because each one loads a single revision.
void AuditWorkspace::setRevisionID(const std::optional<QString> &id)
{
    if (m_saved && (!id || m_saved->revisionID() != *id)) {
        // A load still pending is no obstacle: it notices through its QPointer that the widget is
        // gone and stops.
        delete m_saved;
        m_saved = nullptr;
    }
    m_revisionID = id;
    if (id && !m_saved) {
        m_saved = new SavedRevisionContent(m_model, *id);
        m_savedSlot->layout()->addWidget(m_saved);
    }
    m_filterField->setVisible(!id);
    m_refresh->setVisible(!id);
    m_back->setVisible(id.has_value());
    m_list->setVisible(!id);
    m_savedSlot->setVisible(id.has_value());
    updatePanels();
}

void AuditWorkspace::updateRows()
{
    // The model comes first, because updatePanels looks up the selected row's detail in it.
    m_rowModel->setRows(rows());
    updatePanels();
}

// Brings everything around the table in line with the log and the selection. It changes no rows,
// so it may run at any time after construction. The detail panel is hidden if nothing is selected,
// if the selected row isn't in the table or if its detail is empty.
void AuditWorkspace::updatePanels()
{
    m_errorLabel->setVisible(m_log->error().has_value());
    m_errorLabel->setText(m_log->error().value_or(QString()));
    std::optional<QString> detail;
    if (m_selection) {
        for (const AuditRow &row : m_rowModel->rows()) {
            if (row.id == *m_selection) {
                if (!row.detail.isEmpty())
                    detail = row.detail;
                break;
            }
        }
    }
    m_detailPanel->setVisible(detail.has_value());
    // An unchanged text is left alone, so that a refresh does not clear what the user has marked
    // in it.
    if (detail && m_detailText->text() != *detail)
        m_detailText->setText(*detail);
    m_older->setVisible(m_log->mayHaveOlder());
}

// Splits the usable width by the shares in columns, rounding down. A table 1110 wide leaves 1110 -
// 100 = 1010, which gives 222, 181, 141, 121, 222 and 121.
QList<int> AuditWorkspace::cellWidths() const
{
    const int w = usableWidth(m_table->width());
    QList<int> widths;
    for (const Column &c : columns)
        widths.append(int(w * c.share));
    return widths;
}

// Sets the header sections to the cell widths plus what surrounds them. Where the cells are 222
// and 181, the sections become 222 + 12 + 10 = 244 and 181 + 12 = 193. The extra 10 is the left
// padding that the delegate's content() skips in column 0, so the two must change together.
void AuditWorkspace::layoutColumns()
{
    const QList<int> widths = cellWidths();
    QHeaderView *header = m_table->horizontalHeader();
    for (int c = 0; c < widths.size(); ++c)
        header->resizeSection(c, widths.at(c) + columnGap + (c == 0 ? rowPadding : 0));
}

// Asks the delegate for the layout of the row's current cell, so the result moves with scrolling
// and should not be kept. A row out of range gives an empty rectangle, as does a button that the
// row lacks.
QRect AuditWorkspace::buttonRect(int row, Button button) const
{
    if (row < 0 || row >= m_rowModel->rowCount())
        return {};
    const int column = button == Button::document ? 0 : 5;
    const QRect cell = m_table->visualRect(m_rowModel->index(row, column));
    for (const AuditDelegate::Placed &b : m_delegate->buttons(
             m_rowModel->row(row), column, cell, TextStyle::font(TextStyle::Font::callout)))
        if (b.kind == button)
            return b.rect;
    return {};
}

// The row must be in range, since it goes straight to m_rowModel->row(). A row without a change
// button gives false, the same as one showing the icon.
bool AuditWorkspace::changeShowsText(int row) const
{
    const QRect cell = m_table->visualRect(m_rowModel->index(row, 5));
    for (const AuditDelegate::Placed &b : m_delegate->buttons(
             m_rowModel->row(row), 5, cell, TextStyle::font(TextStyle::Font::callout)))
        if (b.kind == Button::change)
            return b.asText;
    return false;
}

// Acts on a click at pos, in viewport coordinates, in row k. A button hit takes precedence; a
// click anywhere else selects the row. Only columns 0 and 5 can hold buttons, so only they are
// tried.
void AuditWorkspace::press(int k, const QPoint &pos)
{
    // A copy, not a reference: the actions below can lead to setRows, which replaces the list that
    // a reference would point into.
    const AuditRow row = m_rowModel->row(k);
    const QFont font = TextStyle::font(TextStyle::Font::callout);
    for (int column : {0, 5}) {
        const QRect cell = m_table->visualRect(m_rowModel->index(k, column));
        for (const AuditDelegate::Placed &b : m_delegate->buttons(row, column, cell, font)) {
            if (!b.rect.contains(pos))
                continue;
            switch (b.kind) {
            case Button::document:
                // The window replaces this view once the page opens; the task runs on the model.
                detach(m_model->select(row.nodeID, std::nullopt, false), m_model);
                return;
            case Button::details:
                // The details button toggles: on the selected row it clears the selection and so
                // closes the panel. A click beside the buttons only ever selects.
                setSelection(m_selection == row.id ? std::nullopt : std::optional<QString>(row.id));
                return;
            case Button::change:
                m_model->setInboxProposalID(row.proposalID);
                detach(m_model->showDestination(QStringLiteral("inbox")), m_model);
                return;
            case Button::savedVersion:
                setRevisionID(row.revisionID);
                return;
            }
        }
    }
    setSelection(row.id);
}

// Handles the table's resizes and confirming keys and its viewport's clicks. Resizes are passed on
// after the columns are laid out, because the table still has to do its own layout; handled keys
// and clicks return true and stop here.
bool AuditWorkspace::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::Resize) {
        layoutColumns();
    } else if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_table->currentIndex();
        // Without a current row the key goes on to the table. With one it selects but does not
        // toggle, so pressing the key twice leaves the details open.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
             key->key() == Qt::Key_Space) &&
            current.isValid()) {
            // "Show details" on the current row.
            setSelection(m_rowModel->row(current.row()).id);
            return true;
        }
    } else if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Mouse positions on the viewport are in the same coordinates as visualRect, so press can
        // compare them without mapping. Below the last row the index is invalid and the event
        // passes through.
        const QModelIndex index = m_table->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            press(index.row(), mouse->position().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

/*
 * Shows a page of the original PDF beside the text that one or two processing results hold for it.
 * Results, selection and width decide the arrangement; rebuild turns it into a splitter with new
 * text panes, while the original's widget is moved from splitter to splitter. The page control is
 * the single source of the current page: its signal updates the panes and calls loadPage, which
 * asks the preview loader for the image. The loader's changed signal leads to render, which picks
 * the busy, image or message view. Image requests wait until the widget has first been shown.
 */
#include "processing/processingcomparison.h"

#include "core/records.h"
#include "core/requeststate.h"
#include "model/holletmodel.h"
#include "model/previewpage.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "processing/processedtextpane.h"

#include <QBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>

#include <cmath>

namespace {

constexpr int narrowWidth = 560; // below: the original above the text
constexpr int wideWidth = 1000;  // above: room for a second result
constexpr int paneMinimum = 200;

// Indexes into m_originalStack, so the constructor must add the three widgets in this order.
enum Page { busyPage, imagePage, messagePage };

} // namespace

ProcessingComparison::ProcessingComparison(HolletModel *model, QString nodeID,
                                           QList<ProcessingResult> results, QString selectedID,
                                           QWidget *parent)
    : QWidget(parent), m_model(model), m_nodeID(std::move(nodeID)), m_results(std::move(results)),
      m_selectedID(std::move(selectedID)), m_preview(new PreviewPageLoader(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_pageBox = new QWidget;
    auto *pageRow = new QHBoxLayout(m_pageBox);
    pageRow->setContentsMargins(0, 0, 0, 0);
    m_pageControl = new QSpinBox;
    m_pageControl->setPrefix(QStringLiteral("Page "));
    m_pageControl->setSingleStep(1);
    m_pageControl->setAccessibleName(QStringLiteral("Page"));
    pageRow->addWidget(m_pageControl);

    m_zoomBox = new QWidget;
    auto *zoomRow = new QHBoxLayout(m_zoomBox);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(12);
    m_zoomSlider = new QSlider(Qt::Horizontal);
    m_zoomSlider->setRange(70, 250);
    m_zoomSlider->setValue(100);
    m_zoomSlider->setFixedWidth(100);
    m_zoomSlider->setAccessibleName(QStringLiteral("Original zoom"));
    zoomRow->addWidget(m_zoomSlider);
    m_zoomCaption = new QLabel(QStringLiteral("100%"));
    m_zoomCaption->setAccessibleName(QStringLiteral("Zoom"));
    TextStyle::apply(m_zoomCaption, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    // Room for the widest caption, so the row does not move while the slider is dragged.
    m_zoomCaption->setMinimumWidth(m_zoomCaption->fontMetrics().horizontalAdvance("250%"));
    zoomRow->addWidget(m_zoomCaption);

    m_topBar = new QBoxLayout(QBoxLayout::LeftToRight);
    m_topBar->setSpacing(16);
    m_topBar->addWidget(m_pageBox, 0, Qt::AlignCenter);
    m_topBar->addWidget(m_zoomBox, 0, Qt::AlignCenter);
    auto *topRow = new QHBoxLayout;
    topRow->addStretch(1);
    topRow->addLayout(m_topBar);
    topRow->addStretch(1);
    column->addLayout(topRow);
    column->addWidget(TextStyle::divider());

    // Owned here until the first split takes it.
    m_original = new QWidget(this);
    m_original->hide();
    auto *originalColumn = new QVBoxLayout(m_original);
    originalColumn->setContentsMargins(0, 0, 0, 0);
    originalColumn->setSpacing(10);
    auto *heading = new QLabel(QStringLiteral("Original PDF"));
    TextStyle::apply(heading, TextStyle::Font::headline);
    originalColumn->addWidget(heading);
    m_originalStack = new QStackedWidget;
    auto *busyPageWidget = new QWidget;
    auto *busyRow = new QHBoxLayout(busyPageWidget);
    busyRow->setContentsMargins(0, 0, 0, 0);
    m_busy = new BusyIndicator(20);
    m_busy->setAccessibleName(QStringLiteral("Loading original"));
    busyRow->addWidget(m_busy, 0, Qt::AlignLeft | Qt::AlignTop);
    m_originalStack->addWidget(busyPageWidget);
    m_scroll = new QScrollArea;
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture = new QLabel;
    m_picture->setAccessibleName(QStringLiteral("Original page"));
    m_scroll->setWidget(m_picture);
    m_originalStack->addWidget(m_scroll);
    m_message = new QLabel;
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setAccessibleName(QStringLiteral("Original message"));
    TextStyle::apply(m_message, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    m_originalStack->addWidget(m_message);
    originalColumn->addWidget(m_originalStack, 1);

    m_area = new QVBoxLayout;
    m_area->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_area, 1);

    // Runs before valueChanged is connected, so setting the first range does not reach the panes
    // or the loader.
    updatePageControl();
    connect(m_preview, &PreviewPageLoader::changed, this, &ProcessingComparison::render);
    render();

    connect(m_pageControl, &QSpinBox::valueChanged, this, [this](int page) {
        // The panes are deleted with their splitter at each rebuild; the guarded pointers turn
        // null then, and are skipped.
        for (const QPointer<ProcessedTextPane> &pane : m_panes) {
            if (pane)
                pane->setPage(page);
        }
        loadPage();
    });
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this](int percent) {
        m_zoom = percent / 100.0;
        m_zoomCaption->setText(QString::number(percent) + QLatin1Char('%'));
        scaleImage();
    });
    // Without a result the node's own source revision keys the image.
    if (model) {
        connect(model, &HolletModel::snapshotChanged, this, &ProcessingComparison::loadPage);
        connect(model, &HolletModel::holletIDChanged, this, &ProcessingComparison::loadPage);
    }
}

ProcessingComparison::~ProcessingComparison() = default;

void ProcessingComparison::setResults(QList<ProcessingResult> results)
{
    // Compares the results actually chosen, not m_selectedID, because selected() falls back to the
    // last result. With an id that matches nothing, going from results a, b to a, b, c moves the
    // selection from b to c although the id stayed the same.
    const std::optional<ProcessingResult> before = selected();
    m_results = std::move(results);
    const std::optional<ProcessingResult> after = selected();
    if ((before ? before->id : QString()) != (after ? after->id : QString()))
        selectionChanged();
    else
        refresh();
}

void ProcessingComparison::setSelectedID(QString selectedID)
{
    if (selectedID == m_selectedID)
        return;
    m_selectedID = std::move(selectedID);
    selectionChanged();
}

// The page never rises: the control's new range lowers it to the result's last page at most.
void ProcessingComparison::selectionChanged()
{
    // Must come before refresh: the new panes and the image request both read page(), which has to
    // lie within the new result's range by then.
    updatePageControl();
    refresh();
}

// The result with the selected id, or the last in the list when none has it. It is empty only when
// there are no results at all, which the callers rely on to show the placeholder.
std::optional<ProcessingResult> ProcessingComparison::selected() const
{
    for (const ProcessingResult &result : m_results) {
        if (result.id == m_selectedID)
            return result;
    }
    if (m_results.isEmpty())
        return std::nullopt;
    return m_results.last();
}

QString ProcessingComparison::revision() const
{
    // A chosen result fixes the revision, so the image shows the source that was processed even if
    // the node has changed since. The node is consulted only when the result list is empty.
    if (const std::optional<ProcessingResult> result = selected())
        return result->source_revision;
    if (!m_model)
        return {};
    if (const std::optional<HolletInfo> hollet = m_model->hollet()) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.id == m_nodeID)
                return node.source_revision.value_or(QString());
        }
    }
    return {};
}

// Finds a partner for the chosen result: the last one in the list made by another processor from
// the same source revision. For example, with agent on r1, apple-basic on r1 and apple-basic on
// r2, choosing the first skips the r2 result and pairs it with the second. Without a partner the
// list holds the chosen result alone.
QList<ProcessingResult> ProcessingComparison::comparable() const
{
    const std::optional<ProcessingResult> chosen = selected();
    if (!chosen)
        return {};
    for (auto it = m_results.crbegin(); it != m_results.crend(); ++it) {
        if (it->id != chosen->id && it->processor != chosen->processor &&
            it->source_revision == chosen->source_revision) {
            QList<ProcessingResult> pair{*it, *chosen};
            // Ordering by processor id fixes the columns: "agent" stands left of "apple-basic"
            // whichever of the two is selected, so choosing the other one does not swap them.
            std::stable_sort(pair.begin(), pair.end(), [](const auto &a, const auto &b) {
                return a.processor < b.processor;
            });
            return pair;
        }
    }
    return {*chosen};
}

int ProcessingComparison::upperPage() const
{
    const std::optional<ProcessingResult> chosen = selected();
    if (!chosen)
        return maximumPages;
    const std::optional<ProcessedDocument> document = chosen->extraction();
    if (!document)
        return maximumPages;
    // An extraction with no pages still gives 1, because the page control's range starts at 1 and
    // must not end below that.
    return int(std::clamp<qsizetype>(document->pages.size(), 1, std::numeric_limits<int>::max()));
}

int ProcessingComparison::page() const
{
    return m_pageControl->value();
}

void ProcessingComparison::setPage(int page)
{
    // The spin box limits the value to its range, and a real change runs the same valueChanged
    // path as the user's own input.
    m_pageControl->setValue(page);
}

void ProcessingComparison::setZoom(double zoom)
{
    // The same limits as the slider's 70 to 250.
    m_zoom = std::clamp(zoom, 0.7, 2.5);
    {
        // Without the blocker the slider's handler would write its whole percentage back: a zoom
        // of 1.234 puts the slider at 123, and m_zoom would become 1.23.
        const QSignalBlocker blocker(m_zoomSlider);
        m_zoomSlider->setValue(int(std::lround(m_zoom * 100)));
    }
    // The integer part; the small allowance keeps 1.15 from reading as 114%.
    m_zoomCaption->setText(QString::number(int(std::floor(m_zoom * 100 + 1e-9))) +
                           QLatin1Char('%'));
    scaleImage();
}

// Both limits belong to the middle case: 559 is vertical, 560 to 1000 horizontal, and 1001 gives
// three columns if there is a pair. A wide window without a pair stays horizontal.
ProcessingComparison::Arrangement ProcessingComparison::arrangementFor(int width, bool pair)
{
    if (width < narrowWidth)
        return Arrangement::vertical;
    if (width > wideWidth && pair)
        return Arrangement::three;
    return Arrangement::horizontal;
}

double ProcessingComparison::originalShare(Arrangement arrangement)
{
    // The fraction of the width given to the original; rebuild divides the rest evenly. At 1200
    // with three columns the original gets 408 and each text pane 396.
    return arrangement == Arrangement::three ? 0.34 : 0.43;
}

int ProcessingComparison::imageWidth(int area, double zoom)
{
    // At zoom 1.5 an area of 616 gives 600 × 1.5 = 900. The floor of 180 applies before the zoom,
    // so a very narrow area still yields a visible picture.
    return int(std::lround(std::max(area - 16, 180) * zoom));
}

QList<ProcessedTextPane *> ProcessingComparison::outputPanes() const
{
    QList<ProcessedTextPane *> panes;
    for (const QPointer<ProcessedTextPane> &pane : m_panes) {
        if (pane)
            panes.append(pane);
    }
    return panes;
}

QString ProcessingComparison::originalMessage() const
{
    return m_preview->error().value_or(unavailableSentence);
}

void ProcessingComparison::updatePageControl()
{
    const std::optional<ProcessingResult> chosen = selected();
    QString suffix;
    if (chosen) {
        const std::optional<ProcessedDocument> document = chosen->extraction();
        const qsizetype pages = document ? document->pages.size() : maximumPages;
        suffix = QStringLiteral(" of ") + QString::number(pages);
    }
    m_pageControl->setSuffix(suffix);
    // A lower range lowers the page and, through valueChanged, the panes and the image.
    m_pageControl->setRange(1, upperPage());
}

void ProcessingComparison::refresh()
{
    rebuild();
    loadPage();
}

// Chooses what to show for the present width and builds the splitter again only if that differs
// from what stands. It runs on every resize after the first show, so the early return matters: it
// keeps the panes, their scroll positions and the divider the user has dragged. With force set,
// the comparison is skipped.
void ProcessingComparison::rebuild(bool force)
{
    const int w = width();
    const QList<ProcessingResult> pair = comparable();
    const Arrangement arrangement = arrangementFor(w, pair.size() == 2);
    QList<ProcessingResult> shown;
    if (arrangement == Arrangement::three)
        shown = pair;
    else if (const std::optional<ProcessingResult> chosen = selected())
        shown = {*chosen};

    // The key holds the arrangement, the ids shown, a bar, and the ids that could be paired. A new
    // partner therefore causes a rebuild even while the window is too narrow to show it.
    QStringList key{QString::number(int(arrangement))};
    for (const ProcessingResult &result : shown)
        key.append(result.id);
    key.append(QStringLiteral("|"));
    for (const ProcessingResult &result : pair)
        key.append(result.id);
    if (!force && m_built && key == m_paneKey)
        return;
    m_paneKey = key;
    m_arrangement = arrangement;
    m_built = true;

    // The original pane and its image survive; the text panes are made anew.
    m_original->setParent(this);
    m_original->hide();
    // Deleting a splitter deletes its children, the text panes and placeholder among them. The
    // original has been given back to this widget just before, or it would be lost with its image.
    delete m_splitter;
    m_panes.clear();
    m_placeholder = nullptr;

    const bool vertical = arrangement == Arrangement::vertical;
    m_splitter = new QSplitter(vertical ? Qt::Vertical : Qt::Horizontal);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setAccessibleName(QStringLiteral("Comparison"));
    // The minimum applies only along the direction of the split; across it the pane may shrink
    // freely.
    m_original->setMinimumSize(vertical ? 0 : paneMinimum, vertical ? paneMinimum : 0);
    m_splitter->addWidget(m_original);
    // Needed because of the explicit hide above, which would otherwise keep the original invisible
    // in its new splitter.
    m_original->show();
    for (const ProcessingResult &result : shown) {
        auto *pane = new ProcessedTextPane(result, page());
        pane->setMinimumSize(vertical ? 0 : paneMinimum, vertical ? paneMinimum : 0);
        m_splitter->addWidget(pane);
        m_panes.append(pane);
    }
    if (shown.isEmpty()) {
        m_placeholder = new QLabel(placeholderSentence);
        m_placeholder->setAlignment(Qt::AlignCenter);
        m_placeholder->setWordWrap(true);
        m_placeholder->setMinimumSize(vertical ? 0 : paneMinimum, vertical ? paneMinimum : 0);
        TextStyle::apply(m_placeholder, TextStyle::Font::body, QFont::Normal,
                         TextStyle::Colour::secondary);
        m_splitter->addWidget(m_placeholder);
    }
    // Everything but the original. It is at least 1, since the placeholder fills in when there is
    // no result, so the division below never has a zero divisor.
    const int outputs = m_splitter->count() - 1;
    QList<int> sizes;
    if (vertical) {
        // Two sizes are enough here: the vertical arrangement has one text pane or the
        // placeholder. The lower bound leaves each half at least 200 even before the widget has a
        // useful height.
        const int h = std::max(height(), 2 * paneMinimum);
        sizes = {h / 2, h / 2};
    } else {
        const int ideal = int(w * originalShare(arrangement));
        sizes.append(ideal);
        for (int i = 0; i < outputs; ++i)
            sizes.append((w - ideal) / outputs);
    }
    m_splitter->setSizes(sizes);
    m_area->addWidget(m_splitter);
    scaleImage();
}

// Puts the page and zoom controls side by side if they fit, else one above the other. The sum uses
// the side-by-side gap of 16 whatever the present direction, so the answer depends only on the
// widths: 100 + 16 + 150 = 266 stacks them at 250 and not at 266.
void ProcessingComparison::fitTopBar()
{
    const int row = m_pageBox->sizeHint().width() + 16 + m_zoomBox->sizeHint().width();
    const bool fits = row <= width();
    m_topBar->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_topBar->setSpacing(fits ? 16 : 8);
}

void ProcessingComparison::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    // Set before refresh, because loadPage returns at once while it is false. Later shows skip all
    // this and keep the panes and the image.
    m_shown = true;
    fitTopBar();
    refresh();
}

void ProcessingComparison::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTopBar();
    if (m_shown)
        rebuild();
    // Still needed when rebuild returns early: the arrangement may be unchanged while the
    // picture's area has a new width.
    scaleImage();
}

void ProcessingComparison::loadPage()
{
    // Returns before the key is stored, so a call made too early does not stop the first show from
    // loading.
    if (!m_shown || !m_model)
        return;
    const QString rev = revision();
    const QString key =
        m_nodeID + QLatin1Char(':') + rev + QLatin1Char(':') + QString::number(page());
    // Model snapshots, refreshes and page changes all end up here; an unchanged node, revision and
    // page must not start the same request again.
    if (m_loadKey == key)
        return;
    m_loadKey = key;
    if (rev.isEmpty()) {
        // Nothing to ask for. A run this one replaced no longer ends `loading`, so this one does;
        // an earlier image or error stays.
        m_preview->stop(false);
        return;
    }
    const std::optional<QString> hollet = m_model->holletID();
    const QJsonObject params{{"holletId", hollet.value_or(QString())},
                             {"id", m_nodeID},
                             {"sourceRevision", rev},
                             {"page", page()}};
    m_preview->load(m_model->core(), params);
}

void ProcessingComparison::render()
{
    // The order sets the priority: loading hides an earlier image, and an image that is still held
    // wins over an error. With neither loading nor image, the message is the loader's error or,
    // without one, the standing sentence.
    if (m_preview->loading()) {
        m_originalStack->setCurrentIndex(busyPage);
    } else if (m_preview->image()) {
        scaleImage();
        m_originalStack->setCurrentIndex(imagePage);
    } else {
        m_message->setText(originalMessage());
        m_originalStack->setCurrentIndex(messagePage);
    }
}

// Fits the page to the scroll area's width times the zoom. It starts from the loader's full image
// each time, so repeated zooming does not blur the picture further. With an area of 616 at 150%, a
// 600 × 800 image becomes 900 × 1200.
void ProcessingComparison::scaleImage()
{
    const std::optional<QImage> &image = m_preview->image();
    if (!image || image->isNull())
        return;
    const int width = imageWidth(m_scroll->width(), m_zoom);
    const int height =
        int(std::lround(double(width) * image->height() / std::max(1, image->width())));
    // The ratio is already in the computed height, so Qt need not keep it. The height is at least
    // 1, as an extremely wide image could round to 0.
    const QImage scaled = image->scaled(width, std::max(1, height), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation);
    m_picture->setPixmap(QPixmap::fromImage(scaled));
    // The scroll area does not size its widget by itself by default, so the label must take the
    // picture's size for the scroll bars to cover all of it.
    m_picture->resize(scaled.size());
}

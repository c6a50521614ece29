/*
 * Shows one page of the selected node's original PDF in a window-modal dialog. Model signals and
 * the page stepper lead to follow(), which compares a key of the present state with the last one
 * and starts or stops the loader only on a difference. The loader's changed signal leads to
 * render(), which picks one of three stacked pages: progress, picture or message. The stack
 * indexes used there follow the order in which the constructor adds the pages.
 */
#include "window/originalview.h"

#include "core/records.h"
#include "core/requeststate.h"
#include "model/holletmodel.h"
#include "model/previewpage.h"
#include "platform/textstyle.h"
#include "window/sheetparts.h"

#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

OriginalView::OriginalView(HolletModel *model, QWidget *parent)
    : QDialog(parent), m_model(model), m_preview(new PreviewPageLoader(this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Original PDF"));
    setFixedSize(720, 720);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    QHBoxLayout *header = SheetParts::header(this, QStringLiteral("Original PDF"),
                                             TextStyle::Font::headline, QFont::Normal);
    m_page = new QSpinBox;
    m_page->setRange(1, 300);
    m_page->setSingleStep(1);
    m_page->setPrefix(QStringLiteral("Page "));
    m_page->setFixedWidth(170);
    m_page->setAccessibleName(QStringLiteral("Page"));
    // Before "Done", after the flexible space.
    header->insertWidget(header->count() - 1, m_page);
    column->addLayout(header);

    m_stack = new QStackedWidget;
    m_progress = new QProgressBar;
    // A range from 0 to 0 makes Qt draw a busy indicator instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Loading"));
    auto *progressPage = new QWidget;
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addStretch(1);
    progressLayout->addWidget(m_progress);
    progressLayout->addStretch(1);
    m_stack->addWidget(progressPage);

    m_scroll = new QScrollArea;
    // A bar that is always there keeps the viewport equally wide for short and tall pages, so
    // scaleImage() has a steady width to fit.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_picture = new QLabel;
    m_picture->setAccessibleName(QStringLiteral("Original page"));
    m_scroll->setWidget(m_picture);
    m_stack->addWidget(m_scroll);

    m_message = SheetParts::note(QString(), TextStyle::Font::body);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setAccessibleName(QStringLiteral("Original message"));
    m_stack->addWidget(m_message);
    column->addWidget(m_stack, 1);

    connect(m_preview, &PreviewPageLoader::changed, this, &OriginalView::render);
    connect(m_page, &QSpinBox::valueChanged, this, &OriginalView::follow);
    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged,
                        &HolletModel::selectionChanged})
        connect(model, signal, this, &OriginalView::follow);
    // Signals tell only of later changes, so the state at opening is picked up here. The
    // connections come first so that what the loader reports from this first run reaches render().
    follow();
}

int OriginalView::page() const
{
    return m_page->value();
}

void OriginalView::setPage(int page)
{
    m_page->setValue(page);
}

QString OriginalView::message() const
{
    return m_preview->error().value_or(unavailableText);
}

// The slots are workspace, selection, revision of the PDF original and page number. An original
// that is not a PDF leaves slot 2 empty, which follow() takes as nothing to load.
OriginalView::Key OriginalView::key() const
{
    Key key;
    if (!m_model)
        return key;
    key[0] = m_model->holletID();
    key[1] = m_model->selection();
    if (const std::optional<HolletNode> node = m_model->selected()) {
        const std::optional<SourceOriginal> original = m_model->original(*node);
        if (original && original->isPDF())
            key[2] = original->revision;
    }
    key[3] = QString::number(m_page->value());
    return key;
}

void OriginalView::follow()
{
    const Key next = key();
    // m_key starts without a value, so the first call gets past this even when the slots are
    // empty. A failed load is not repeated until one of the four parts changes.
    if (m_key == next)
        return;
    // Stored before the loader is called, so a signal arriving meanwhile with the same state ends
    // at the comparison above.
    m_key = next;
    const std::optional<HolletNode> node = m_model ? m_model->selected() : std::nullopt;
    if (!next[0] || !node || !next[2]) {
        m_preview->stop(true);
        return;
    }
    const QJsonObject params{{"holletId", *next[0]},
                             {"id", node->id},
                             {"sourceRevision", *next[2]},
                             {"page", m_page->value()}};
    m_preview->load(m_model->core(), params);
}

void OriginalView::render()
{
    if (m_preview->loading()) {
        m_stack->setCurrentIndex(0);
    } else if (m_preview->image()) {
        scaleImage();
        m_stack->setCurrentIndex(1);
    } else {
        m_message->setText(message());
        m_stack->setCurrentIndex(2);
    }
}

// Fits the page to the sheet's width, at most 680 wide, keeping its aspect.
void OriginalView::scaleImage()
{
    const std::optional<QImage> &image = m_preview->image();
    if (!image || image->isNull())
        return;
    const int available = m_scroll->viewport()->width() - 2;
    // At most four times the source's width: with room enough, an image 100 wide becomes 400 and
    // one 2000 wide is held to 680. The floor of 1 matters because scaledToWidth() gives a null
    // image for 0 or less.
    const int width = std::max(1, std::min({imageWidth, available, image->width() * 4}));
    // Scaled from the loader's image each time, not from the pixmap on show, so that repeated
    // resizing does not blur it further.
    const QImage scaled = image->scaledToWidth(width, Qt::SmoothTransformation);
    m_picture->setPixmap(QPixmap::fromImage(scaled));
    // The scroll area leaves its widget's size alone by default, so the label is given the
    // picture's size here; the scroll range follows from it.
    m_picture->resize(scaled.size());
}

void OriginalView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (m_preview->image() && !m_preview->loading())
        scaleImage();
}

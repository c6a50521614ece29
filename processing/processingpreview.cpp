/*
 * Shows a modal sheet in which processors are tried on one document and a result is chosen. The
 * dialog passes clicks and choices to the trial object and keeps no results itself. The trial's
 * signals bring the state back, through renderState(), syncPicker() and updateUse() and into the
 * comparison. The first show starts the trial's opening step; accept() and reject() both pass
 * through done(), which closes the trial first.
 */
#include "processing/processingpreview.h"

#include "core/reviewdate.h"
#include "model/holletmodel.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "processing/processingcatalogue.h"
#include "processing/processingcomparison.h"
#include "processing/processorhelp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Sets the format because QLabel guesses by default, and a title or error that looks like HTML
// would be drawn as markup.
QLabel *plain(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// m_trial is given m_nodeID because the parameter has been moved from by then. This relies on
// m_nodeID being declared before m_trial in the class, since members are initialised in
// declaration order.
ProcessingPreview::ProcessingPreview(HolletModel *model, QString nodeID, QString title,
                                     std::optional<QString> initialCandidate, QWidget *parent)
    : QDialog(parent), m_model(model), m_nodeID(std::move(nodeID)), m_title(std::move(title)),
      m_initialCandidate(std::move(initialCandidate)),
      m_trial(new ProcessingTrial(model, m_nodeID, this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_title);
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    setFixedSize(sheetSize(screen ? std::optional<QSize>(screen->availableGeometry().size())
                                  : std::nullopt));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *heading = plain(m_title);
    heading->setAccessibleName(m_title);
    TextStyle::apply(heading, TextStyle::Font::title3, QFont::Bold);
    header->addWidget(heading, 1);
    m_done = new QPushButton(QStringLiteral("Done"));
    // Push buttons in a dialog are auto-default, so Enter on a focused one presses it. This button
    // and the try buttons opt out, which leaves Enter to the default button, Use selected result.
    m_done->setAutoDefault(false);
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_done);
    column->addLayout(header);

    m_controls = new QWidget;
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    // Captures by reference because it runs only inside the constructor. The click handler
    // outlives it and so keeps its own copy of the processor.
    const auto tryButton = [&](const QString &processor) {
        auto *button = new QPushButton(QStringLiteral("Try ") + processorName(processor));
        button->setAutoDefault(false);
        button->setToolTip(ProcessingCatalogue::description(processor));
        connect(button, &QPushButton::clicked, this,
                [this, processor] { detach(m_trial->run(processor), this); });
        controls->addWidget(button);
        controls->addWidget(new ProcessorHelp(processor));
        return button;
    };
    m_basic = tryButton(QStringLiteral("apple-basic"));
    if (model && model->documentLayoutAvailable())
        m_layout = tryButton(QStringLiteral("apple-documents"));
    m_busyIndicator = new BusyIndicator(16);
    m_busyIndicator->setAccessibleName(QStringLiteral("Processing"));
    m_busyIndicator->setVisible(false);
    controls->addWidget(m_busyIndicator);
    m_busyLabel = plain(busySentence);
    TextStyle::apply(m_busyLabel, TextStyle::Font::body, QFont::Normal,
                     TextStyle::Colour::secondary);
    m_busyLabel->setVisible(false);
    controls->addWidget(m_busyLabel);
    controls->addStretch(1);
    m_pickerBox = new QWidget;
    auto *pickerRow = new QHBoxLayout(m_pickerBox);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->addWidget(plain(QStringLiteral("Saved results")));
    m_picker = new QComboBox;
    m_picker->setAccessibleName(QStringLiteral("Saved results"));
    m_picker->setMaximumWidth(320);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerRow->addWidget(m_picker);
    m_pickerBox->setVisible(false);
    controls->addWidget(m_pickerBox);
    // Index -1 means there is no current entry and is ignored. Entry 0 holds an empty string, so
    // choosing it passes on an empty selection.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setSelection(m_picker->itemData(index).toString());
    });
    column->addWidget(m_controls);

    auto *caption = plain(captionSentence);
    caption->setWordWrap(true);
    TextStyle::apply(caption, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    column->addWidget(caption);

    m_errorLabel = plain(QString());
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorLabel->setAccessibleName(QStringLiteral("Error"));
    TextStyle::apply(m_errorLabel, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::red);
    m_errorLabel->setVisible(false);
    column->addWidget(m_errorLabel);

    m_comparison = new ProcessingComparison(model, m_nodeID, {}, QString());
    column->addWidget(m_comparison, 1);

    auto *bottom = new QHBoxLayout;
    m_review = new QCheckBox(QStringLiteral("Review result in Inbox"));
    m_review->setChecked(true);
    bottom->addWidget(m_review);
    bottom->addStretch(1);
    m_use = new QPushButton(QStringLiteral("Use selected result"));
    m_use->setDefault(true);
    connect(m_use, &QPushButton::clicked, this, [this] { detach(m_trial->use(review()), this); });
    bottom->addWidget(m_use);
    column->addLayout(bottom);

    connect(m_trial, &ProcessingTrial::changed, this, &ProcessingPreview::renderState);
    connect(m_trial, &ProcessingTrial::candidatesChanged, this, &ProcessingPreview::syncPicker);
    connect(m_trial, &ProcessingTrial::resultsChanged, this,
            [this] { m_comparison->setResults(m_trial->results()); });
    connect(m_trial, &ProcessingTrial::selectionChanged, this, [this] {
        m_comparison->setSelectedID(m_trial->selection());
        syncPicker();
        updateUse();
    });
    connect(m_trial, &ProcessingTrial::used, this, &QDialog::accept);
    updateUse();
}

ProcessingPreview::~ProcessingPreview() = default;

// The caps and the margins act separately on each side: 1440 × 900 gives min(1340, 1280) ×
// min(780, 820), so 1280 × 780.
QSize ProcessingPreview::sheetSize(std::optional<QSize> available)
{
    if (!available)
        return QSize(1280, 820);
    return QSize(std::min(available->width() - 100, 1280),
                 std::min(available->height() - 120, 820));
}

bool ProcessingPreview::review() const
{
    return m_review->isChecked();
}

// QDialog's accept() and reject() both call this, so the Done button, Escape and a used result all
// close the trial before the dialog finishes.
void ProcessingPreview::done(int result)
{
    // Requests still running complete in their tasks and change nothing here.
    m_trial->close();
    QDialog::done(result);
}

// A dialog can be shown again after being hidden, so the flag limits opening() to the first show.
// A sheet that is built but not shown does not call it.
void ProcessingPreview::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    detach(m_trial->opening(m_initialCandidate), this);
}

// Touches no widget itself: the comparison, the picker and the use button follow when the trial
// emits selectionChanged.
void ProcessingPreview::setSelection(const QString &selection)
{
    m_trial->select(selection);
}

// Locks the whole control row while the trial is busy, so no further run or choice can start from
// it. The Done button lies outside that row and stays enabled.
void ProcessingPreview::renderState()
{
    const bool busy = m_trial->busy();
    m_controls->setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
    m_busyLabel->setVisible(busy);
    updateUse();
    const std::optional<QString> &error = m_trial->error();
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
}

void ProcessingPreview::syncPicker()
{
    // The first entry added to an empty combo box becomes current. Unblocked, that would run the
    // picker's handler, which would pass the entry's empty data to the trial as a choice in the
    // middle of the rebuild.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("Choose result"), QString());
    const QString &selection = m_trial->selection();
    // Stays -1, a blank picker, when the selection is not among the candidates. With candidates A
    // and B and B selected, count() is 2 when B is reached, because the "Choose result" entry and
    // A are already in, so current becomes 2.
    int current = selection.isEmpty() ? 0 : -1;
    for (const ProcessingResult &candidate : m_trial->candidates()) {
        if (candidate.id == selection)
            current = m_picker->count();
        m_picker->addItem(processorName(candidate.processor) + QStringLiteral(" · ") +
                              ReviewDate::text(candidate.created_at, QLocale::system(),
                                               QTimeZone::systemTimeZone()),
                          candidate.id);
    }
    m_picker->setCurrentIndex(current);
    m_pickerBox->setVisible(!m_trial->candidates().isEmpty());
}

void ProcessingPreview::updateUse()
{
    m_use->setEnabled(!m_trial->selection().isEmpty() && !m_trial->busy());
}

#include "processingpreview.h"

#include "holletmodel.h"
#include "processingcatalogue.h"
#include "processingcomparison.h"
#include "processorhelp.h"
#include "reviewdate.h"
#include "textstyle.h"
#include "workspaceloading.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

struct PreviewTasks
{
    using Sheet = QPointer<ProcessingPreview>;

    static bool gone(const Sheet &sheet) { return !sheet || !sheet->live() || !sheet->m_model; }

    static QCoro::Task<> history(Sheet sheet)
    {
        if (gone(sheet))
            co_return;
        const QJsonObject params = sheet->params({{"id", sheet->m_nodeID}});
        const auto reply = co_await sheet->m_model->core()->attempt<QList<ProcessingResult>>(
            QStringLiteral("processing.history"), params);
        if (gone(sheet))
            co_return;
        if (reply)
            sheet->setCandidates(*reply);
        else
            sheet->setError(reply.failure);
    }

    static QCoro::Task<> opening(Sheet sheet)
    {
        co_await history(sheet);
        if (gone(sheet) || !sheet->m_initialCandidate)
            co_return;
        // The selection's own rule reads it.
        sheet->setSelection(*sheet->m_initialCandidate);
    }

    static QCoro::Task<> read(Sheet sheet, QString id)
    {
        if (gone(sheet))
            co_return;
        const QJsonObject params = sheet->params({{"id", id}});
        const auto reply = co_await sheet->m_model->core()->attempt<ProcessingResult>(
            QStringLiteral("processing.result"), params);
        if (gone(sheet))
            co_return;
        if (!reply) {
            sheet->setError(reply.failure);
            co_return;
        }
        for (const ProcessingResult &known : sheet->m_results) {
            if (known.id == id)
                co_return;
        }
        sheet->addResult(*reply);
    }

    static QCoro::Task<> run(Sheet sheet, QString processor)
    {
        if (gone(sheet))
            co_return;
        sheet->setBusy(true);
        const QJsonObject params =
            sheet->params({{"id", sheet->m_nodeID}, {"processor", processor}});
        const auto reply = co_await sheet->m_model->core()->attempt<ProcessingResult>(
            QStringLiteral("processing.preview"), params);
        if (gone(sheet))
            co_return;
        if (!reply) {
            sheet->setError(reply.failure);
            sheet->setBusy(false);
            co_return;
        }
        sheet->addResult(*reply);
        sheet->setSelection(reply->id);
        sheet->setError(std::nullopt);
        co_await history(sheet);
        if (gone(sheet))
            co_return;
        sheet->setBusy(false);
    }

    static QCoro::Task<> use(Sheet sheet)
    {
        if (gone(sheet))
            co_return;
        sheet->setBusy(true);
        const QJsonObject params =
            sheet->params({{"id", sheet->m_selection}, {"review", sheet->review()}});
        const auto reply = co_await sheet->m_model->core()->attempt<ResultOK>(
            QStringLiteral("processing.use"), params);
        if (gone(sheet))
            co_return;
        if (!reply) {
            sheet->setError(reply.failure);
            sheet->setBusy(false);
            co_return;
        }
        // The document shows its new text before the sheet goes.
        co_await sheet->m_model->refresh();
        if (gone(sheet))
            co_return;
        sheet->accept();
        sheet->m_busy = false;
    }
};

namespace {

QLabel *plain(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ProcessingPreview::ProcessingPreview(HolletModel *model, QString nodeID, QString title,
                                     std::optional<QString> initialCandidate, QWidget *parent)
    : QDialog(parent), m_model(model), m_nodeID(std::move(nodeID)), m_title(std::move(title)),
      m_initialCandidate(std::move(initialCandidate))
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
    m_done->setAutoDefault(false);
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_done);
    column->addLayout(header);

    m_controls = new QWidget;
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    const auto tryButton = [&](const QString &processor) {
        auto *button = new QPushButton(QStringLiteral("Try ") + processorName(processor));
        button->setAutoDefault(false);
        button->setToolTip(ProcessingCatalogue::description(processor));
        connect(button, &QPushButton::clicked, this,
                [this, processor] { PreviewTasks::run(this, processor); });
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
    connect(m_use, &QPushButton::clicked, this, [this] { PreviewTasks::use(this); });
    bottom->addWidget(m_use);
    column->addLayout(bottom);
    updateUse();
}

ProcessingPreview::~ProcessingPreview() = default;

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

void ProcessingPreview::done(int result)
{
    // Requests still running complete in their tasks and change nothing here.
    m_closed = true;
    QDialog::done(result);
}

void ProcessingPreview::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    PreviewTasks::opening(this);
}

QJsonObject ProcessingPreview::params(QJsonObject more) const
{
    more.insert(QStringLiteral("holletId"),
                m_model ? m_model->holletID().value_or(QString()) : QString());
    return more;
}

void ProcessingPreview::setSelection(const QString &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    m_comparison->setSelectedID(selection);
    syncPicker();
    updateUse();
    if (!selection.isEmpty())
        PreviewTasks::read(this, selection);
}

void ProcessingPreview::setBusy(bool busy)
{
    m_busy = busy;
    m_controls->setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
    m_busyLabel->setVisible(busy);
    updateUse();
}

void ProcessingPreview::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

void ProcessingPreview::setCandidates(QList<ProcessingResult> candidates)
{
    m_candidates = std::move(candidates);
    syncPicker();
}

void ProcessingPreview::addResult(const ProcessingResult &result)
{
    for (const ProcessingResult &known : m_results) {
        if (known.id == result.id)
            return;
    }
    m_results.append(result);
    m_comparison->setResults(m_results);
}

void ProcessingPreview::syncPicker()
{
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("Choose result"), QString());
    int current = m_selection.isEmpty() ? 0 : -1;
    for (const ProcessingResult &candidate : m_candidates) {
        if (candidate.id == m_selection)
            current = m_picker->count();
        m_picker->addItem(processorName(candidate.processor) + QStringLiteral(" · ") +
                              ReviewDate::text(candidate.created_at, QLocale::system(),
                                               QTimeZone::systemTimeZone()),
                          candidate.id);
    }
    m_picker->setCurrentIndex(current);
    m_pickerBox->setVisible(!m_candidates.isEmpty());
}

void ProcessingPreview::updateUse()
{
    m_use->setEnabled(!m_selection.isEmpty() && !m_busy);
}

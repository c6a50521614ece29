/*
 * Builds a settings form and turns its controls into one settings value. The constructor lays out
 * the widgets, connects them and ends with show(), which copies a given value into the controls
 * while their signals are blocked. An edit goes the other way: its handler writes one field into
 * m_settings, and report() emits the whole value. Which rows are visible or enabled is decided in
 * show() alone, so the form follows an edit only once show() is called again.
 */
#include "processing/processingdefaults.h"

#include "platform/textstyle.h"
#include "processing/processingcatalogue.h"
#include "processing/processorhelp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// A box filled with the secondary colour at 7 %.
class ShadedBox : public QWidget
{
protected:
    // The base handler is left out because a plain QWidget paints nothing itself. Child widgets
    // paint after their parent, so the labels lie on top of the fill.
    void paintEvent(QPaintEvent *) override
    {
        TextStyle::fillRounded(this, 8, TextStyle::Colour::secondary, 0.07);
    }
};

} // namespace

// The item data holds the processor's identifier, and the panel reads and looks up that data, not
// the visible name. The first entry added to an empty combo box becomes current, so a new picker
// starts at apple-basic.
QComboBox *makeLocalPicker(bool documentLayout, QWidget *parent)
{
    auto *picker = new QComboBox(parent);
    picker->setAccessibleName(QStringLiteral("Processor"));
    picker->addItem(processorName(QStringLiteral("apple-basic")), QStringLiteral("apple-basic"));
    if (documentLayout)
        picker->addItem(processorName(QStringLiteral("apple-documents")),
                        QStringLiteral("apple-documents"));
    return picker;
}

ProcessingDefaultsPanel::ProcessingDefaultsPanel(bool documentLayout, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(TextStyle::label(QStringLiteral("Future document processing"),
                                       TextStyle::Font::headline, TextStyle::Colour::primary,
                                       QFont::DemiBold));
    layout->addWidget(TextStyle::label(
        QStringLiteral("These defaults apply to newly discovered PDFs and files whose contents "
                       "change. To reprocess existing documents, select them in the queue."),
        TextStyle::Font::body, TextStyle::Colour::secondary));
    layout->addWidget(TextStyle::divider());

    // Mode, processor and review share this container so that show() can disable them together.
    // The reload button is laid out outside it and is therefore not locked along with them.
    m_controls = new QWidget;
    auto *controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(14);
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(TextStyle::label(QStringLiteral("Processing"), TextStyle::Font::body,
                                        TextStyle::Colour::primary));
    m_mode = new QComboBox;
    m_mode->setAccessibleName(QStringLiteral("Processing"));
    m_mode->addItem(QStringLiteral("Automatic"), QStringLiteral("automatic"));
    m_mode->addItem(QStringLiteral("Manual / agent"), QStringLiteral("manual"));
    modeRow->addWidget(m_mode);
    modeRow->addStretch();
    controls->addLayout(modeRow);

    m_processorRow = new QWidget;
    auto *automatic = new QVBoxLayout(m_processorRow);
    automatic->setContentsMargins(0, 0, 0, 0);
    automatic->setSpacing(14);
    auto *processorRow = new QHBoxLayout;
    processorRow->addWidget(TextStyle::label(QStringLiteral("Processor"), TextStyle::Font::body,
                                             TextStyle::Colour::primary));
    m_processor = makeLocalPicker(documentLayout);
    processorRow->addWidget(m_processor);
    processorRow->addWidget(new ProcessorHelp());
    processorRow->addStretch();
    automatic->addLayout(processorRow);
    m_review = new QCheckBox(QStringLiteral("Review results in Inbox"));
    m_review->setAccessibleName(m_review->text());
    automatic->addWidget(m_review);
    controls->addWidget(m_processorRow);
    m_waiting =
        TextStyle::label(QStringLiteral("New or changed PDFs wait in the queue until you select a "
                                        "processor or ask a connected agent to process them."),
                         TextStyle::Font::callout, TextStyle::Colour::secondary);
    controls->addWidget(m_waiting);
    layout->addWidget(m_controls);

    m_reviewBox = new ShadedBox;
    auto *box = new QVBoxLayout(m_reviewBox);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(6);
    box->addWidget(TextStyle::label(QStringLiteral("How results are reviewed"),
                                    TextStyle::Font::body, TextStyle::Colour::primary,
                                    QFont::Bold));
    for (const QString &line :
         {QStringLiteral(
              "Manual processing: choose Review results in Inbox when starting a batch."),
          QStringLiteral("Connected agents: the connection’s Review document text setting sends "
                         "results to Inbox. When off, results apply automatically, unless the "
                         "batch requires review."),
          QStringLiteral("Changing settings does not accept existing Inbox proposals.")})
        box->addWidget(TextStyle::label(line, TextStyle::Font::body, TextStyle::Colour::primary));
    layout->addWidget(m_reviewBox);

    m_error = TextStyle::label(QString(), TextStyle::Font::callout, TextStyle::Colour::red);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_error);
    m_reload = new QPushButton(QStringLiteral("Reload settings"));
    m_reload->setAccessibleName(m_reload->text());
    auto *reloadRow = new QHBoxLayout;
    reloadRow->addWidget(m_reload);
    reloadRow->addStretch();
    layout->addLayout(reloadRow);
    m_status = TextStyle::label(QString(), TextStyle::Font::caption, TextStyle::Colour::secondary);
    layout->addWidget(m_status);

    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] {
        m_settings.mode = m_mode->currentData().toString();
        report();
    });
    connect(m_processor, &QComboBox::currentIndexChanged, this, [this] {
        m_settings.processor = m_processor->currentData().toString();
        report();
    });
    connect(m_review, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.review = on;
        report();
    });
    connect(m_reload, &QPushButton::clicked, this, &ProcessingDefaultsPanel::reloadRequested);
    // Runs last because show() can make widgets visible. By now each one has a parent through its
    // layout, whereas showing a parentless widget would open it as a separate window.
    show(m_settings, false, std::nullopt);
}

// Sends all fields even when one changed, so the receiver can replace its value without merging.
void ProcessingDefaultsPanel::report()
{
    emit edited(m_settings);
}

// The given value becomes the base for later edits, so a field the controls cannot display
// survives. If the picker has no apple-documents entry and that is the stored processor, it goes
// blank, yet ticking the review box still reports apple-documents.
void ProcessingDefaultsPanel::show(const ProcessingSettings &settings, bool saving,
                                   const std::optional<QString> &settingsError)
{
    m_settings = settings;
    {
        // Without the blockers the handlers would write back into m_settings. A failed findData()
        // gives -1, currentData() is then invalid, and the stored mode or processor would turn
        // into an empty string and be reported as an edit.
        const QSignalBlocker modeBlock(m_mode), processorBlock(m_processor), reviewBlock(m_review);
        // A mode or processor the pickers do not offer shows as no choice.
        m_mode->setCurrentIndex(m_mode->findData(settings.mode));
        m_processor->setCurrentIndex(m_processor->findData(settings.processor));
        m_review->setChecked(settings.review);
    }
    const bool automatic = settings.mode == QLatin1String("automatic");
    m_processorRow->setVisible(automatic);
    m_waiting->setVisible(!automatic);
    // Tests for manual itself, unlike the line above: an unknown mode shows the waiting text but
    // not this box.
    m_reviewBox->setVisible(settings.mode == QLatin1String("manual"));
    // While an error stands, the controls are locked and the reload button is offered; during a
    // save both are locked.
    m_controls->setEnabled(!saving && !settingsError);
    m_error->setText(settingsError.value_or(QString()));
    m_error->setVisible(bool(settingsError));
    m_reload->setVisible(bool(settingsError));
    m_reload->setEnabled(!saving);
    m_status->setText(saving ? QStringLiteral("Saving…")
                             : QStringLiteral("Changes save automatically."));
}

#include "holletmodel.h"

#include "documentlayout.h"
#include "feedbackmodel.h"
#include "mainthread.h"
#include "recoveryfile.h"
#include "text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The feedback form of a model that was given no service.
class NoFeedbackService : public FeedbackSubmitting
{
public:
    QCoro::Task<> submit(FeedbackSubmission) override
    {
        throw FeedbackError::unavailable();
        co_return;
    }
};

} // namespace

HolletModel::HolletModel(bool automaticallyRefresh, std::optional<QString> draftLocation,
                         std::unique_ptr<CoreClient> coreClient,
                         std::optional<bool> automaticallySave, Services services, QObject *parent)
    : QObject(parent), m_clock(services.clock ? services.clock : Clock::system()),
      m_badge(services.badge ? services.badge : BadgeService::shared())
{
    m_reveal = services.reveal ? services.reveal : RevealService::shared();
    m_documentLayout = services.documentLayout ? *services.documentLayout
                                               : DocumentLayout::available();

    // The feedback form, sending through the service it was given.
    {
        std::shared_ptr<FeedbackSubmitting> service = services.feedback;
        if (!service)
            service = std::make_shared<NoFeedbackService>();
        m_feedback = new FeedbackModel(
            FeedbackApp::current(QStringLiteral("ondrel-hollet"), QStringLiteral("Ondrel Corvel")),
            std::move(service), m_clock, this);
    }

    // Initial values (the observable ones are set where they are declared).
    m_panels = services.panels;
    m_core = std::move(coreClient);
    m_editorSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    // Saving follows refreshing unless told otherwise.
    m_automaticSaving = automaticallySave.value_or(automaticallyRefresh);

    // Where the recovery files lie; nothing is created yet.
    const QProcessEnvironment environment =
        services.environment.value_or(QProcessEnvironment::systemEnvironment());
    const QPointer<HolletModel> weak(this);
    m_recovery = new RecoveryFiles(
        draftLocation.value_or(dataFolder(environment) + QStringLiteral("/editor-drafts.json")),
        m_clock,
        [weak] {
            return weak ? RecoveryFiles::Drafts{weak->m_drafts, weak->m_propertyDrafts}
                        : RecoveryFiles::Drafts{};
        },
        [weak](const QString &sentence) {
            if (weak)
                weak->setError(sentence);
        },
        this);

    // Unsaved work of the last run comes back before anything can write over it.
    RecoveryFiles::Contents recovered = m_recovery->read();
    m_drafts = std::move(recovered.drafts);
    m_propertyDrafts = std::move(recovered.propertyDrafts);
    RecoveryFiles *recovery = m_recovery;
    m_tabs = new OpenTabs(
        std::move(recovered.tabSets),
        [recovery](const OpenTabs::Sets &sets) { recovery->saveTabs(sets); }, this);
    connect(m_tabs, &OpenTabs::setsChanged, this, &HolletModel::tabSetsChanged);
    m_search = new WorkspaceSearch(
        m_core.get(), [weak] { return weak ? weak->m_holletID : std::nullopt; },
        [weak](const QString &sentence) {
            if (weak)
                weak->setError(sentence);
        },
        this);
    connect(m_search, &WorkspaceSearch::textChanged, this, &HolletModel::searchChanged);
    connect(m_search, &WorkspaceSearch::resultsChanged, this, &HolletModel::resultsChanged);

    // Change events refresh; the core's end reaches the error line.
    installCoreCallbacks();

    // Views that show the Inbox count follow these two.
    connect(this, &HolletModel::snapshotChanged, this, &HolletModel::updateBadge);
    connect(this, &HolletModel::holletIDChanged, this, &HolletModel::updateBadge);

    // The 3.0 s ticks and the first refresh.
    if (automaticallyRefresh) {
        m_timer = std::make_unique<QObject>();
        scheduleTick();
        refresh();
    }
}

HolletModel::~HolletModel()
{
    // Callbacks that are still under way find the model gone through their QPointer.
    m_timer.reset();
    // Whatever waits for this model's work ends from the event loop, finding the model gone,
    // instead of staying suspended for ever.
    taskhandle_detail::resumeLater(std::exchange(m_refreshWaiters, {}));
    for (const TaskHandle<> &task : std::as_const(m_autosaveTasks))
        task.abandon();
    for (const auto &entry : std::as_const(m_saveTasks))
        entry.second.abandon();
    for (const TaskHandle<> &task : std::as_const(m_propertyAutosaveTasks))
        task.abandon();
    for (const TaskHandle<bool> &task : std::as_const(m_propertySaveTasks))
        task.abandon();
}

TaskHandle<>::FailureReport HolletModel::failureReport()
{
    const QPointer<HolletModel> self(this);
    return [self](const QString &sentence) {
        if (self)
            self->setError(sentence);
    };
}

QString HolletModel::dataFolder(const QProcessEnvironment &environment)
{
    // Only an absolute path counts: the core resolves the same value, and a relative one would
    // depend on where each process happens to run.
    const QString configured = environment.value(QStringLiteral("HOLLET_DATA_DIR"));
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    QString home = environment.value(QStringLiteral("HOME"));
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath();
    return home + QStringLiteral("/.local/share/Ondrel Hollet");
}

void HolletModel::installCoreCallbacks()
{
    // Both run on the core's thread: they only hand work to the main thread.
    const QPointer<HolletModel> weak(this);
    m_core->setOnChange([weak] {
        onMainThread([weak] {
            if (weak)
                weak->startRefresh();
        });
    });
    m_core->setOnExit([weak] {
        onMainThread([weak] {
            if (!weak)
                return;
            if (weak->m_snapshot)
                weak->setError(coreExitSentence);
            else
                weak->setInitialLoadError(coreExitSentence);
        });
    });
}

void HolletModel::scheduleTick()
{
    m_clock->schedule(refreshInterval, m_timer.get(), [this] {
        // The context is the timer object, so this runs only while the model is there.
        scheduleTick();
        emit ticked();
        startRefresh();
    });
}

void HolletModel::startRefresh()
{
    refresh();
}

std::optional<HolletInfo> HolletModel::hollet() const
{
    if (!m_snapshot || !m_holletID)
        return std::nullopt;
    for (const HolletInfo &info : m_snapshot->hollets) {
        if (Text::same(info.id, *m_holletID))
            return info;
    }
    return std::nullopt;
}

std::optional<HolletNode> HolletModel::selected() const
{
    if (!m_selection)
        return std::nullopt;
    return nodeWithID(*m_selection);
}

std::optional<HolletNode> HolletModel::contentNode() const
{
    std::optional<HolletNode> node = selected();
    if (!node)
        return std::nullopt;
    if (Text::same(node->kind, QStringLiteral("source")) &&
        Text::same(m_sourceMode, QStringLiteral("notes"))) {
        const QList<HolletNode> nodes = hollet()->nodes;
        for (const HolletNode &candidate : nodes) {
            if (Text::same(candidate.kind, QStringLiteral("note")) && candidate.source_id &&
                Text::same(*candidate.source_id, node->id))
                return candidate;
        }
        return std::nullopt;
    }
    return node;
}

void HolletModel::adoptEditor(EditorController *editor)
{
    if (m_existingEditor || !editor)
        return;
    editor->setParent(this);
    m_existingEditor = editor;
}

EditorController *HolletModel::editor()
{
    if (!m_existingEditor && m_editorFactory)
        adoptEditor(m_editorFactory(this));
    return m_existingEditor;
}

void HolletModel::updateBadge()
{
    if (!QCoreApplication::instance())
        return;
    const std::optional<HolletInfo> current = hollet();
    if (current && current->pendingReviews && *current->pendingReviews >= 1)
        m_badge->setLabel(QString::number(*current->pendingReviews));
    else
        m_badge->setLabel(QString());
}

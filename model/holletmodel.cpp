#include "model/holletmodel.h"

#include "core/text.h"
#include "layoutavailability.h"
#include "model/mainthread.h"
#include "model/outlinecommands.h"
#include "model/recoveryfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

HolletModel::HolletModel(bool automaticallyRefresh, std::optional<QString> draftLocation,
                         std::unique_ptr<CoreClient> coreClient,
                         std::optional<bool> automaticallySave, Services services, QObject *parent)
    : QObject(parent), m_clock(services.clock ? services.clock : Clock::system()),
      m_badge(services.badge ? services.badge : BadgeService::shared())
{
    m_documentLayout =
        services.documentLayout ? *services.documentLayout : extract::documentLayoutAvailableHere();

    // Initial values (the observable ones are set where they are declared).
    m_panels = services.panels;
    m_core = std::move(coreClient);
    m_editorSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    // Saving follows refreshing unless told otherwise.
    m_automaticSaving = automaticallySave.value_or(automaticallyRefresh);

    // Where the recovery files lie; nothing is created yet.
    const QProcessEnvironment environment =
        services.environment.value_or(QProcessEnvironment::systemEnvironment());
    m_environment = environment;
    // Where the collaborators' failure sentences go.
    const auto toErrorLine = [this](const QString &sentence) { setError(sentence); };
    m_recovery = new RecoveryFiles(
        draftLocation.value_or(dataFolder(environment) + QStringLiteral("/editor-drafts.json")),
        m_clock, this);
    connect(m_recovery, &RecoveryFiles::failed, this, toErrorLine);

    // Unsaved work of the last run comes back before anything can write over it.
    RecoveryFiles::Contents recovered = m_recovery->read();
    m_pages = new PageDrafts(std::move(recovered.drafts), m_core.get(), m_clock, m_editorSession,
                             m_automaticSaving, this, this);
    connect(m_pages, &PageDrafts::stateChanged, this, &HolletModel::draftStateChanged);
    connect(m_pages, &PageDrafts::saveErrorChanged, this, &HolletModel::saveErrorChanged);
    connect(m_pages, &PageDrafts::savingChanged, this, &HolletModel::savingChanged);
    connect(m_pages, &PageDrafts::edited, this,
            [this](const QString &hollet, const QString &id) { keepTab(id, hollet); });
    connect(m_pages, &PageDrafts::persistRequested, this, &HolletModel::persistDrafts);
    connect(m_pages, &PageDrafts::failed, this, toErrorLine);
    connect(m_pages, &PageDrafts::changedElsewhere, this, &HolletModel::showChangedElsewhere);
    connect(m_pages, &PageDrafts::stateChanged, this, &HolletModel::clearSettledRefusal);
    connect(m_pages, &PageDrafts::revisionCarried, this, &HolletModel::carryRevisionOutsideDrafts);
    connect(m_pages, &PageDrafts::stored, this, &HolletModel::showSaved);
    m_properties = new PropertyDrafts(std::move(recovered.propertyDrafts), m_core.get(), m_clock,
                                      m_automaticSaving, m_pages, this, this);
    connect(m_properties, &PropertyDrafts::draftsChanged, this,
            &HolletModel::propertyDraftsChanged);
    connect(m_properties, &PropertyDrafts::saveErrorsChanged, this,
            &HolletModel::propertySaveErrorsChanged);
    connect(m_properties, &PropertyDrafts::edited, this,
            [this](const QString &id) { keepTab(id); });
    connect(m_properties, &PropertyDrafts::persistRequested, this, &HolletModel::persistDrafts);
    connect(m_properties, &PropertyDrafts::failed, this, toErrorLine);
    // Properties that waited for their page's body are saved once it is.
    connect(m_pages, &PageDrafts::bodySaved, m_properties, &PropertyDrafts::bodySaved);
    m_recovery->writeDraftsOf(m_pages, m_properties);
    m_sources =
        new SourceActions(m_core.get(), m_panels,
                          services.reveal ? services.reveal : RevealService::shared(), this, this);
    connect(m_sources, &SourceActions::verifyingFoldersChanged, this,
            &HolletModel::verifyingFoldersChanged);
    connect(m_sources, &SourceActions::failed, this, toErrorLine);
    m_outline = new OutlineCommands(this, m_core.get(), m_pages, this, this);
    connect(m_outline, &OutlineCommands::nodeShown, this,
            [this](const QString &hollet, const HolletNode &node, bool created) {
                showLocalNode(hollet, node, created);
            });
    // A title typed into a row shows soon after: the node list is readied for it meanwhile.
    connect(this, &HolletModel::titleDraftsChanged, m_outline, [this] {
        if (!m_titleDrafts.isEmpty())
            m_outline->prepareLocalNode();
    });
    connect(m_outline, &OutlineCommands::renamed, this, &HolletModel::showSaved);
    connect(m_outline, &OutlineCommands::failed, this, toErrorLine);
    m_search = new WorkspaceSearch(m_core.get(), this);
    connect(m_search, &WorkspaceSearch::textChanged, this, &HolletModel::searchChanged);
    connect(m_search, &WorkspaceSearch::resultsChanged, this, &HolletModel::resultsChanged);
    connect(m_search, &WorkspaceSearch::failed, this, toErrorLine);
    m_navigation = new Navigation(this, std::move(recovered.tabSets), m_search, this, this);
    connect(m_navigation, &Navigation::tabSetsChanged, this, &HolletModel::tabSetsChanged);
    connect(m_navigation, &Navigation::tabsSaveRequested, m_recovery, &RecoveryFiles::saveTabs);
    connect(m_navigation, &Navigation::selectionChanged, this, &HolletModel::selectionChanged);
    connect(m_navigation, &Navigation::selectedIDsChanged, this, &HolletModel::selectedIDsChanged);
    connect(m_navigation, &Navigation::sourceModeChanged, this, &HolletModel::sourceModeChanged);
    connect(m_navigation, &Navigation::focusRootChanged, this, &HolletModel::focusRootChanged);
    connect(m_navigation, &Navigation::historyModeChanged, this, &HolletModel::historyModeChanged);
    connect(m_navigation, &Navigation::destinationChanged, this, &HolletModel::destinationChanged);
    connect(m_navigation, &Navigation::navigationGenerationChanged, this,
            &HolletModel::navigationGenerationChanged);
    connect(m_navigation, &Navigation::workspaceEntered, this, &HolletModel::enterWorkspace);
    connect(m_navigation, &Navigation::documentCleared, this,
            [this] { setDocument(std::nullopt); });
    // The search follows the current workspace.
    connect(this, &HolletModel::holletIDChanged, m_search,
            [this] { m_search->setWorkspace(m_holletID); });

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
    taskhandle_detail::resumeLater(std::exchange(m_runWaiters, {}));
    m_pages->abandonTasks();
    m_properties->abandonTasks();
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
            // A change during a refresh may be newer than its reply: one more follows it.
            if (weak)
                weak->refresh();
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
    // A tick during a refresh is served by it; the next tick comes soon enough.
    if (!m_refreshing)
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
    if (!selection())
        return std::nullopt;
    return nodeWithID(*selection());
}

std::optional<HolletNode> HolletModel::contentNode() const
{
    std::optional<HolletNode> node = selected();
    if (!node)
        return std::nullopt;
    if (Text::same(node->kind, QStringLiteral("source")) &&
        Text::same(sourceMode(), QStringLiteral("notes"))) {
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
    if (!m_existingEditor)
        emit editorWanted();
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

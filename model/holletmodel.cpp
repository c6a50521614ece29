#include "holletmodel.h"

#include "feedbackclient.h"
#include "feedbackmodel.h"
#include "mainthread.h"
#include "recoveryfile.h"
#include "text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

HolletModel::HolletModel(bool automaticallyRefresh, std::optional<QString> draftLocation,
                         std::unique_ptr<CoreClient> coreClient,
                         std::optional<bool> automaticallySave, Services services, QObject *parent)
    : QObject(parent), m_clock(services.clock ? services.clock : Clock::system()),
      m_badge(services.badge ? services.badge : BadgeService::shared())
{
    m_reveal = services.reveal ? services.reveal : RevealService::shared();

    // 1. The feedback form, sending through the configured service.
    {
        auto client =
            std::make_shared<FeedbackClient>(FeedbackClient::configuredEndpoint(QSettings()));
        m_feedback = new FeedbackModel(
            FeedbackApp::current(QStringLiteral("ondrel-hollet"), QStringLiteral("Ondrel Corvel")),
            std::move(client), Clock::system(), this);
    }

    // 2. Initial values (the observable ones are set where they are declared).
    m_panels = services.panels;
    m_core = std::move(coreClient);
    m_recoveryWriter = std::make_unique<EditorRecoveryWriter>();
    m_editorSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    // 3.
    m_automaticSaving = automaticallySave.value_or(automaticallyRefresh);

    // 4., 5. Where the recovery files lie; nothing is created yet.
    const QProcessEnvironment environment =
        services.environment.value_or(QProcessEnvironment::systemEnvironment());
    m_draftURL =
        draftLocation.value_or(dataFolder(environment) + QStringLiteral("/editor-drafts.json"));
    const QFileInfo draftFile(m_draftURL);
    m_bookmarkURL = draftFile.dir().filePath(draftFile.fileName() + QStringLiteral(".positions"));

    // 6.
    readRecoveryFiles();

    // 7.
    installCoreCallbacks();

    // Views that show the Inbox count follow these two.
    connect(this, &HolletModel::snapshotChanged, this, &HolletModel::updateBadge);
    connect(this, &HolletModel::holletIDChanged, this, &HolletModel::updateBadge);

    // 8.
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
    const std::optional<HolletInfo> current = hollet();
    if (!current)
        return std::nullopt;
    for (const HolletNode &node : current->nodes) {
        if (Text::same(node.id, *m_selection))
            return node;
    }
    return std::nullopt;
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

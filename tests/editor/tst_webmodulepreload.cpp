// The web module opened on another thread while the application starts, and used on the
// application's thread: a process of its own, as the module loads once per process.

#include "editor/webparts.h"
#include "platform/appbundle.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}

} // namespace

class TestWebModulePreload : public QObject
{
    Q_OBJECT

private slots:
    void missingModuleIsLeftToItsFirstUse();
    void preloadedModuleServesTheApplicationThread();
};

void TestWebModulePreload::missingModuleIsLeftToItsFirstUse()
{
    QTemporaryDir empty;
    WebModule::lookIn(AppBundle(empty.path()));
    QVERIFY(!WebModule::preload());
    // Nothing was tried: the first use says why the editor is missing, and a later preload from
    // a complete copy still loads.
    QVERIFY(!WebModule::loadedParts());
    QVERIFY(WebModule::error().isEmpty());
}

void TestWebModulePreload::preloadedModuleServesTheApplicationThread()
{
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    // As the application has it: the web engine's description of its set-up is not logged.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    WebModule::lookIn(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    QVERIFY(WebModule::preload());
    // However far the loader got, the parts reach this thread only through parts().
    QVERIFY(!WebModule::loadedParts());
    const WebParts *parts = nullptr;
    QTimer::singleShot(0, qApp, [&] {
        parts = WebModule::parts();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    qInstallMessageHandler(previous);
    QVERIFY2(parts, qPrintable(WebModule::error()));
    QCOMPARE(WebModule::parts(), parts);
    QCOMPARE(WebModule::loadedParts(), parts);
    QVERIFY(WebModule::error().isEmpty());
    QVERIFY(parts->editorHost && parts->editorView && parts->diagram && parts->webViewOf &&
            parts->edit);
    // On an X display the preload asked its own connection for the renderer. Where that one
    // rasterizes on the processor nothing draws through OpenGL, and no shared context is made;
    // elsewhere the web engine gets its shared context, made on this thread.
    const std::optional<QString> renderer = WebModule::driverRenderer();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QVERIFY(renderer && !renderer->isEmpty());
    QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    if (renderer && WebModule::isSoftwareRenderer(*renderer) &&
        !WebModule::userChoseSceneGraph()) {
        QVERIFY(!shared);
        QVERIFY(!qEnvironmentVariableIsEmpty("QT_OPENGL_NO_SANITY_CHECK"));
    } else {
        QVERIFY(shared);
        QCOMPARE(shared->thread(), qApp->thread());
    }
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));

    // The web engine, loaded there, starts here: a diagram's web view draws its page.
    QWidget window;
    window.resize(400, 300);
    QWidget *diagram = parts->diagram(QStringLiteral("graph TD; A-->B"), &window);
    QVERIFY(diagram);
    window.show();
    const QList<QWidget *> inside = diagram->findChildren<QWidget *>();
    QVERIFY(std::any_of(inside.begin(), inside.end(),
                        [&](QWidget *w) { return parts->webViewOf(w) != nullptr; }));
}

QTEST_MAIN(TestWebModulePreload)
#include "tst_webmodulepreload.moc"

// Which helper program the web engine's wrapper becomes, and the flags its helpers start with.

#include "app/webprocessgroups.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks how a web engine helper is chosen and which flags it gets, with no web engine started.
// Each test function runs once per row of its _data function. The rows of target() share one
// temporary folder, so files made for one row are still there for the next, and target() sets up
// the folder again before it asks for a setting.
class TestWebProcessGroups : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Makes an empty file that its owner may read and execute, enough to stand in for a helper. A
    // file left by an earlier row is kept, since it has no write permission to be opened with
    // again.
    QString program(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void target_data()
    {
        QTest::addColumn<QStringList>("environment"); // name=value, "@" for the temporary folder
        QTest::addColumn<bool>("wrapperExists");
        QTest::addColumn<QString>("target"); // empty: the wrapper is not put in front
        QTest::newRow("Qt's own helper") << QStringList{} << true << "QtWebEngineProcess";
        QTest::newRow("the user's helper stays")
            << QStringList{"QTWEBENGINEPROCESS_PATH=@/mine"} << true << "mine";
        // A Corvel started from Corvel's environment must not make the wrapper start itself.
        QTest::newRow("inherited setting")
            << QStringList{"QTWEBENGINEPROCESS_PATH=@/HolletWebProcess",
                           "HOLLET_WEBENGINE_PROCESS=@/mine"}
            << true << "mine";
        // The inherited path names the wrapper itself and nothing says what it stood for, so Qt's
        // helper is expected.
        QTest::newRow("inherited setting without its target")
            << QStringList{"QTWEBENGINEPROCESS_PATH=@/HolletWebProcess"} << true
            << "QtWebEngineProcess";
        QTest::newRow("no wrapper") << QStringList{} << false << "";
        // A missing helper gives no setting at all, not a fall back to Qt's own.
        QTest::newRow("the user's helper missing")
            << QStringList{"QTWEBENGINEPROCESS_PATH=@/absent"} << true << "";
    }
    void target()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, wrapperExists);
        QFETCH(QString, target);
        QVERIFY(m_dir.isValid());
        const QString qtHelper = program("QtWebEngineProcess");
        program("mine");
        const QString wrapper =
            wrapperExists ? program("HolletWebProcess") : m_dir.filePath("HolletWebProcess");
        QFile::remove(m_dir.filePath("absent"));
        // Earlier rows have already made the wrapper in the shared folder.
        if (!wrapperExists)
            QFile::remove(wrapper);
        QProcessEnvironment env;
        for (const QString &line : environment) {
            const qsizetype equals = line.indexOf(u'=');
            // With the folder at /tmp/x, "@/mine" becomes "/tmp/x/mine".
            env.insert(line.left(equals),
                       line.mid(equals + 1).replace(u'@', m_dir.path()));
        }
        const auto setting = WebProcessGroups::settingFor(wrapper, env, qtHelper);
        // Return here, as the checks below read through the optional.
        if (target.isEmpty()) {
            QVERIFY(!setting);
            return;
        }
        QVERIFY(setting);
        QCOMPARE(setting->wrapper, wrapper);
        QCOMPARE(setting->target, m_dir.filePath(target));
    }

    void chromiumFlags_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("flags");
        QTest::newRow("none") << "" << "--no-unsandboxed-zygote";
        // The double space between the given flags comes out as one.
        QTest::newRow("the user's kept, in order")
            << "--disable-gpu  --no-sandbox" << "--disable-gpu --no-sandbox --no-unsandboxed-zygote";
        // A flag already given is neither added twice nor moved to the end.
        QTest::newRow("given already") << "--no-unsandboxed-zygote --lang=de"
                                       << "--no-unsandboxed-zygote --lang=de";
    }
    void chromiumFlags()
    {
        QFETCH(QString, given);
        QFETCH(QString, flags);
        QCOMPARE(WebProcessGroups::chromiumFlags(given), flags);
    }
};

QTEST_GUILESS_MAIN(TestWebProcessGroups)
#include "tst_webprocessgroups.moc"

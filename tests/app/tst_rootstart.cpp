// A start as root: the web views would end the process without a word, so Corvel refuses first
// and says why.

#include "app/rootstart.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestRootStart : public QObject
{
    Q_OBJECT
private slots:
    void refusal_data();
    void refusal();
    void startAsRootSaysWhyAndEnds();
};

void TestRootStart::refusal_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("refused");

    QTest::newRow("root") << 0u << QStringList{"HOME=/root"} << true;
    QTest::newRow("normal user") << 1000u << QStringList{} << false;
    QTest::newRow("root, sandbox off") << 0u << QStringList{"QTWEBENGINE_DISABLE_SANDBOX=1"}
                                       << false;
    // Qt WebEngine only asks whether the variable is there.
    QTest::newRow("root, sandbox off, empty") << 0u << QStringList{"QTWEBENGINE_DISABLE_SANDBOX="}
                                              << false;
    QTest::newRow("root, no-sandbox flag")
        << 0u << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"} << false;
    QTest::newRow("root, other flags")
        << 0u << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--no-sandboxes --disable-gpu"} << true;
}

void TestRootStart::refusal()
{
    QFETCH(uint, uid);
    QFETCH(QStringList, environment);
    QFETCH(bool, refused);
    QProcessEnvironment env;
    for (const QString &pair : std::as_const(environment)) {
        const qsizetype eq = pair.indexOf(u'=');
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    const std::optional<QString> sentence = RootStart::refusal(uid_t(uid), env);
    QCOMPARE(sentence.has_value(), refused);
    if (refused)
        QCOMPARE(*sentence, RootStart::sentence);
}

// The built application as root without the sandbox switch: one sentence on stderr, exit 1,
// and no core was started (the data folder stays empty).
void TestRootStart::startAsRootSaysWhyAndEnds()
{
    if (::geteuid() != 0)
        QSKIP("needs root");
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QProcessEnvironment env;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOLLET_DATA_DIR", data.path());
    env.insert("HOME", data.path());
    env.insert("PATH", qEnvironmentVariable("PATH"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HOLLET_EXECUTABLE), {});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(RootStart::sentence), qPrintable(err));
    QVERIFY(QDir(data.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

QTEST_GUILESS_MAIN(TestRootStart)
#include "tst_rootstart.moc"

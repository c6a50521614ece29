// scripts/install-desktop-entry with temporary XDG folders: the entry, its quoted Exec, the
// default handler of hollet: links, and a second run that changes nothing.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Runs the install script as a child process whose home, data and config folders all lie in one
// temporary folder, so the user's own desktop settings stay out of it. The script and the xdg-mime
// query get the same environment, so the query reads what the script registered. The second half
// of the test relies on the files the first run left behind.
class TestDesktopEntry : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("HOME", m_dir.filePath("home"));
        // xdg-utils detects the desktop from variables like these; removing them keeps the result
        // from depending on the session the test runs in.
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("KDE_FULL_SESSION");
        env.remove("GNOME_DESKTOP_SESSION_ID");
        return env;
    }
    QString run(const QString &program, const QStringList &arguments, int *status = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        // This also returns false when the program could not be started, so a missing script
        // aborts the test here.
        if (!process.waitForFinished(30000))
            qFatal("%s did not finish", qPrintable(program));
        if (status)
            *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString entryPath() const { return m_dir.filePath("data/applications/ondrel-hollet.desktop"); }

private slots:
    void installsAndRegisters()
    {
        if (QStandardPaths::findExecutable("xdg-mime").isEmpty())
            QSKIP("xdg-utils is not installed");
        // A clone's path may hold spaces and characters the Exec rules escape.
        const QString folder = m_dir.filePath("my clone $x \"q\" 100%");
        const QString exe = folder + "/OndrelHollet";
        const QString script = QStringLiteral(HOLLET_SOURCE_DIR "/scripts/install-desktop-entry");
        int status = -1;
        run(script, {exe}, &status);
        QCOMPARE(status, 0);

        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QVERIFY(lines.contains("[Desktop Entry]"));
        QVERIFY(lines.contains("Name=Ondrel Corvel"));
        QVERIFY(lines.contains("MimeType=x-scheme-handler/hollet;"));
        // Two escapings stack up: quoting turns $ into \$, and the entry's string rules double
        // that backslash, giving \\$ in the file. The percent sign is doubled because a single one
        // starts a field code such as %u.
        const QString quoted = m_dir.filePath("my clone \\\\$x \\\\\"q\\\\\" 100%%/OndrelHollet");
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")),
                 QStringList{"Exec=\"" + quoted + "\" %u"});
        QCOMPARE(run("xdg-mime", {"query", "default", "x-scheme-handler/hollet"}),
                 QStringLiteral("ondrel-hollet.desktop"));

        // Again: neither the entry nor the handler list is written.
        // Both files are dated an hour back, so that any write would show in their times.
        const QString list = m_dir.filePath("config/mimeapps.list");
        const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (const QString &path : {entryPath(), list}) {
            QFile file(path);
            // ReadWrite keeps the contents, and setFileTime needs an open file.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
        }
        // The times are read back, not compared with past, since a file system may store them more
        // coarsely.
        const QDateTime entryTime = QFileInfo(entryPath()).lastModified();
        const QDateTime listTime = QFileInfo(list).lastModified();
        run(script, {exe}, &status);
        QCOMPARE(status, 0);
        QCOMPARE(QFileInfo(entryPath()).lastModified(), entryTime);
        QCOMPARE(QFileInfo(list).lastModified(), listTime);
        QCOMPARE(QDir(m_dir.filePath("data/applications")).entryList(QDir::Files),
                 QStringList{"ondrel-hollet.desktop"});
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"

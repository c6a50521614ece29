// The application's executable without the web engine, and the web module it loads: this test
// links what the executable links (whole, exported) and loads the built module as it does.

#include "editor/markdownreader.h"
#include "editor/webparts.h"

#include <QFile>
#include <QLabel>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <dlfcn.h>
#include <elf.h>

namespace {

// The libraries an ELF file names as needed (DT_NEEDED), read from its dynamic section.
QStringList neededLibraries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < qsizetype(sizeof(Elf64_Ehdr)) || !bytes.startsWith(ELFMAG) ||
        bytes[EI_CLASS] != ELFCLASS64)
        return {};
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(bytes.constData());
    const auto section = [&](int index) {
        return reinterpret_cast<const Elf64_Shdr *>(bytes.constData() + header->e_shoff +
                                                    qsizetype(index) * header->e_shentsize);
    };
    QStringList needed;
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr *dynamic = section(i);
        if (dynamic->sh_type != SHT_DYNAMIC)
            continue;
        const char *strings = bytes.constData() + section(int(dynamic->sh_link))->sh_offset;
        const auto *entries = reinterpret_cast<const Elf64_Dyn *>(bytes.constData() +
                                                                  dynamic->sh_offset);
        for (size_t e = 0; e < dynamic->sh_size / sizeof(Elf64_Dyn); ++e) {
            if (entries[e].d_tag == DT_NEEDED)
                needed.append(QString::fromLatin1(strings + entries[e].d_un.d_val));
        }
    }
    return needed;
}

bool names(const QStringList &needed, const QString &library)
{
    return std::any_of(needed.begin(), needed.end(), [&](const QString &name) {
        return name.startsWith(QStringLiteral("lib") + library + QStringLiteral(".so"));
    });
}

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}

} // namespace

class TestWebModule : public QObject
{
    Q_OBJECT

private slots:
    void executableLeavesTheWebEngineToTheModule_data();
    void executableLeavesTheWebEngineToTheModule();
    void failedLoadsSaySo_data();
    void failedLoadsSaySo();
    void readerSaysWhyADiagramIsMissing();
    void moduleFillsTheParts();
};

void TestWebModule::executableLeavesTheWebEngineToTheModule_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("inExecutable");
    QTest::newRow("widgets") << "Qt6Widgets" << true;
    QTest::newRow("web engine") << "Qt6WebEngineCore" << false;
    QTest::newRow("web engine widgets") << "Qt6WebEngineWidgets" << false;
    QTest::newRow("web channel") << "Qt6WebChannel" << false;
    QTest::newRow("quick") << "Qt6Quick" << false;
    QTest::newRow("quick widgets") << "Qt6QuickWidgets" << false;
    QTest::newRow("qml") << "Qt6Qml" << false;
}

void TestWebModule::executableLeavesTheWebEngineToTheModule()
{
    QFETCH(QString, library);
    QFETCH(bool, inExecutable);
    const QStringList executable = neededLibraries(QStringLiteral(HOLLET_EXECUTABLE));
    const QStringList module = neededLibraries(QStringLiteral(HOLLET_WEB_MODULE));
    QVERIFY2(!executable.isEmpty(), HOLLET_EXECUTABLE);
    QCOMPARE(names(executable, library), inExecutable);
    QVERIFY2(names(module, QStringLiteral("Qt6WebEngineCore")), qPrintable(module.join(u' ')));
}

void TestWebModule::failedLoadsSaySo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("missing") << "HolletWebEditor.so" << QByteArray()
                             << "The editor is missing from this copy of Corvel "
                                "(HolletWebEditor.so). Replace Corvel with a complete app copy.";
    QTest::newRow("not a library") << "HolletWebEditor.so" << QByteArray("not a library")
                                   << "The editor could not be loaded (";
    QTest::newRow("a library without the editor") << QString() << QByteArray() << "holds no editor";
}

void TestWebModule::failedLoadsSaySo()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QString, sentence);
    QTemporaryDir dir;
    QString path = dir.filePath(file);
    if (!contents.isEmpty()) {
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(contents);
    } else if (file.isEmpty()) {
        Dl_info qtCore;
        QVERIFY(::dladdr(reinterpret_cast<void *>(&qVersion), &qtCore) && qtCore.dli_fname);
        path = QFile::decodeName(qtCore.dli_fname);
    }
    QVERIFY(!WebModule::load(path));
    QVERIFY(!WebModule::loadedParts());
    QVERIFY2(WebModule::error().contains(sentence), qPrintable(WebModule::error()));
    QVERIFY(WebModule::error().endsWith(QStringLiteral("Replace Corvel with a complete app copy.")));
}

void TestWebModule::readerSaysWhyADiagramIsMissing()
{
    // This program lies outside an application folder: the reader's diagram finds no module,
    // and says so where the diagram would be.
    MarkdownReader reader;
    reader.resize(600, 400);
    reader.setText("```mermaid\ngraph TD; A-->B\n```\n");
    reader.show();
    const auto saysWhy = [&] {
        const QList<QLabel *> labels = reader.findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
            return label->text() == WebModule::error();
        });
    };
    QTRY_VERIFY(saysWhy());
    QVERIFY2(WebModule::error().startsWith(QStringLiteral("The editor is missing")),
             qPrintable(WebModule::error()));
    QVERIFY(!WebModule::loadedParts());
}

void TestWebModule::moduleFillsTheParts()
{
    // Loaded from the running application's loop, as the application loads it.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    const WebParts *parts = nullptr;
    QTimer::singleShot(0, qApp, [&] {
        parts = WebModule::load(QStringLiteral(HOLLET_WEB_MODULE));
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    qInstallMessageHandler(previous);
    QVERIFY2(parts, qPrintable(WebModule::error()));
    QCOMPARE(WebModule::loadedParts(), parts);
    QVERIFY(WebModule::error().isEmpty());
    QVERIFY(parts->editorHost && parts->editorView && parts->diagram && parts->webViewOf &&
            parts->edit);
    // The web engine found the context its views share, as it does when linked in.
    QVERIFY(QOpenGLContext::globalShareContext());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));

    // A diagram holds a web view, which the module's own casts find from any widget inside it.
    QWidget window;
    QWidget *diagram = parts->diagram(QStringLiteral("graph TD; A-->B"), &window);
    QVERIFY(diagram);
    QCOMPARE(diagram->parentWidget(), &window);
    QVERIFY(!parts->webViewOf(&window));
    const QList<QWidget *> inside = diagram->findChildren<QWidget *>();
    QVERIFY(std::any_of(inside.begin(), inside.end(),
                        [&](QWidget *w) { return parts->webViewOf(w) != nullptr; }));
}

QTEST_MAIN(TestWebModule)
#include "tst_webmodule.moc"

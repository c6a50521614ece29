// The file dialogs carry the panel's title, confirm button, message and proposed name, and answer
// the chosen path or none.

#include "platform/panelservice.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Runs inspect on the modal dialog once it is shown.
void whenShown(std::function<void(QFileDialog *)> inspect)
{
    // The dialog calls below block until the dialog closes, so this has to be queued before them
    // and runs from the dialog's own event loop. While the active modal widget is not yet a
    // QFileDialog it queues itself again. inspect is captured by copy because whenShown has
    // returned by then.
    QTimer::singleShot(0, [inspect] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            whenShown(inspect);
            return;
        }
        inspect(dialog);
    });
}

QString acceptText(QFileDialog *dialog)
{
    const auto *buttons = dialog->findChild<QDialogButtonBox *>();
    // button() gives null for a standard button the box does not have, so a dialog without Open
    // falls through to Save, and one with neither yields an empty string.
    const QPushButton *accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!accept && buttons)
        accept = buttons->button(QDialogButtonBox::Save);
    return accept ? accept->text() : QString();
}

} // namespace

class TestPanelService : public QObject
{
    Q_OBJECT
private slots:
    void saveDialog();
    void folderDialog();
};

void TestPanelService::saveDialog()
{
    QTemporaryDir dir;
    FileDialogPanelService panels;
    QString title, button, name;
    // Capturing by reference is sound because runSave returns only after the dialog has closed,
    // while these locals are still alive.
    whenShown([&](QFileDialog *dialog) {
        title = dialog->windowTitle();
        button = acceptText(dialog);
        // Read before selectFile, which replaces the proposed name in this same line edit.
        name = dialog->findChild<QLineEdit *>("fileNameEdit")->text();
        dialog->setDirectory(dir.path());
        dialog->selectFile(dir.filePath("Field Notes"));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
        // QFileDialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    const auto chosen =
        panels.runSave({"Create a workspace", "Create Workspace", "My Workspace", true});
    QCOMPARE(title, QStringLiteral("Create a workspace"));
    QCOMPARE(button, QStringLiteral("Create Workspace"));
    QCOMPARE(name, QStringLiteral("My Workspace"));
    QCOMPARE(chosen, std::optional<QString>(dir.filePath("Field Notes")));

    // A whenShown serves one dialog only, so the second run needs its own. This one is cancelled
    // and must give no path.
    whenShown([](QFileDialog *dialog) { dialog->reject(); });
    QCOMPARE(panels.runSave({"Create a workspace", "Create Workspace", "My Workspace", true}),
             std::optional<QString>());
}

void TestPanelService::folderDialog()
{
    QTemporaryDir dir;
    FileDialogPanelService panels;
    QString title, button;
    bool messageShown = false;
    bool foldersOnly = false;
    whenShown([&](QFileDialog *dialog) {
        title = dialog->windowTitle();
        button = acceptText(dialog);
        // The dialog has labels of its own, so one match among them is enough. The format matters
        // because rich text would take <stay> for a tag and not show it.
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            messageShown |=
                label->text() == "Originals <stay> here." && label->textFormat() == Qt::PlainText;
        foldersOnly = dialog->fileMode() == QFileDialog::Directory;
        dialog->setDirectory(dir.path());
        static_cast<QDialog *>(dialog)->accept();
    });
    const auto chosen =
        panels.chooseFolder({"Attach a source folder", "Originals <stay> here.", "Attach"});
    QCOMPARE(title, QStringLiteral("Attach a source folder"));
    QCOMPARE(button, QStringLiteral("Attach"));
    QVERIFY(messageShown);
    QVERIFY(foldersOnly);
    // Nothing was selected in the dialog, so accepting it has to answer the directory it was
    // showing.
    QCOMPARE(chosen, std::optional<QString>(dir.path()));
}

QTEST_MAIN(TestPanelService)
#include "tst_panelservice.moc"

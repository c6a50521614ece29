#include "app/rootstart.h"

#include <QApplication>
#include <QMessageBox>

namespace RootStart {

std::optional<QString> refusal(uid_t uid, const QProcessEnvironment &environment)
{
    if (uid != 0)
        return std::nullopt;
    // Qt WebEngine reads these two; either runs the web views without the sandbox.
    if (environment.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
        return std::nullopt;
    const QStringList flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                                  .split(u' ', Qt::SkipEmptyParts);
    if (flags.contains(QStringLiteral("--no-sandbox")))
        return std::nullopt;
    return sentence;
}

void showDialog(const QString &text)
{
    // Nobody could answer a dialog on these.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ondrel Corvel"), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace RootStart

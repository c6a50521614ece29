/*
 * Checks that every symbol name gives a visible icon, that badges show, that unknown names get a
 * substitute and that glyphs follow the palette. The names come from SymbolIcons::symbols(), and
 * entry() tells which icon and badge stand behind each. The tests turn icons into images through
 * render() and compare pixels, so they judge what is drawn and not just the table. The theme
 * settings and the palette belong to the whole application: initTestCase clears the former for all
 * tests, and the palette test puts the latter back.
 */
#include "platform/symbolicons.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QTest>

// Symbols with no desktop theme at all: every glyph comes from the bundled copies.
class SymbolIconsTest : public QObject
{
    Q_OBJECT

    static int opaquePixels(const QImage &image, int alpha = 128)
    {
        // Counts pixels whose alpha is strictly above the threshold, so a fully transparent image
        // gives 0.
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > alpha;
        }
        return count;
    }

    static QImage render(const QString &symbol, int size)
    {
        // One fixed format lets images be compared with each other directly and keeps the alpha
        // channel that opaquePixels reads.
        return SymbolIcons::icon(symbol)
            .pixmap(size, size)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }

private slots:
    void initTestCase()
    {
        // The fallback paths have to go as well, or an icon installed on the machine could hide a
        // missing bundled one.
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QString());
    }

    void everySymbolRenders()
    {
        const QStringList symbols = SymbolIcons::symbols();
        QVERIFY(symbols.contains("doc.text"));
        QVERIFY(symbols.contains("folder.badge.gearshape"));
        for (const QString &symbol : symbols) {
            for (int size : {16, 32}) {
                const QImage image = render(symbol, size);
                QCOMPARE(image.size(), QSize(size, size));
                // The bar grows with the size: more than 16 of 256 pixels at 16, more than 32 of
                // 1024 at 32.
                QVERIFY2(opaquePixels(image) > size, qPrintable(symbol));
            }
        }
    }

    void badgedSymbolsDifferFromTheirBase()
    {
        for (const QString &symbol : SymbolIcons::symbols()) {
            const SymbolIcons::Entry entry = SymbolIcons::entry(symbol);
            if (entry.badge.isEmpty())
                continue;
            // The base is a symbol with the same icon and no badge. If several match, the last one
            // is used; if none does, the test fails, so each badged icon must also be listed
            // plain.
            QString base;
            for (const QString &other : SymbolIcons::symbols()) {
                const SymbolIcons::Entry e = SymbolIcons::entry(other);
                if (e.icon == entry.icon && e.badge.isEmpty())
                    base = other;
            }
            QVERIFY2(!base.isEmpty(), qPrintable(symbol));
            QVERIFY2(render(symbol, 32) != render(base, 32), qPrintable(symbol));
        }
    }

    void unknownNamesGiveTheMissingImage()
    {
        // The empty name has to behave like an unknown one.
        for (const QString &name : {QStringLiteral("no.such.symbol"), QString()}) {
            const QIcon icon = SymbolIcons::icon(name);
            QVERIFY(!icon.isNull());
            QCOMPARE(SymbolIcons::entry(name).icon, QStringLiteral("image-missing"));
            // The generic glyph is drawn partly translucent.
            QVERIFY(opaquePixels(render(name, 16), 32) > 16);
            QVERIFY(render(name, 32) != render("doc.text", 32));
        }
    }

    void glyphsTakeThePalettesTextColour()
    {
        const QPalette original = QApplication::palette();
        // Averages only pixels with alpha above 200, so that soft edges do not blur the result.
        // Without any such pixel it gives -1, which cannot pass the check for light text.
        const auto meanLightness = [](const QImage &image) {
            qint64 sum = 0, n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    if (qAlpha(p) > 200) {
                        sum += QColor(p).lightness();
                        ++n;
                    }
                }
            }
            return n ? sum / n : -1;
        };
        QPalette dark = original;
        dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
        dark.setColor(QPalette::Text, QColor(240, 240, 240));
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        // Each render comes after its setPalette, so the glyph has to take the colour in force at
        // that moment: 240 must end above 200, and 20 below 60.
        QApplication::setPalette(dark);
        QVERIFY(meanLightness(render("trash", 32)) > 200);
        QPalette light = original;
        light.setColor(QPalette::WindowText, QColor(20, 20, 20));
        light.setColor(QPalette::Text, QColor(20, 20, 20));
        QApplication::setPalette(light);
        QVERIFY(meanLightness(render("trash", 32)) < 60);
        QApplication::setPalette(original);
    }
};

QTEST_MAIN(SymbolIconsTest)
#include "tst_symbolicons.moc"

#pragma once

#include <QColor>
#include <QFont>

class QAbstractButton;
class QFrame;
class QLabel;
class QWidget;

// The one mapping of the window's text styles (caption … large title, weights) and named colours
// to Qt fonts and colours. Sizes follow the application font, so a larger desktop font scales
// every style alike.
namespace TextStyle {

enum class Font { caption, callout, body, headline, title3, title2, title, largeTitle };
enum class Colour { primary, secondary, tertiary, accent, orange, red, green, blue, white };

QFont font(Font style, QFont::Weight weight = QFont::Normal);
// The monospaced variant of a style (the system's fixed-width family at the style's size).
QFont monospaced(Font style, QFont::Weight weight = QFont::Normal);
QColor colour(Colour colour);
// Gives a widget the font and the text colour of a style.
void apply(QWidget *widget, Font style, QFont::Weight weight = QFont::Normal,
           Colour colour = Colour::primary);
// A colour at a given opacity (fills such as the accent at 0.12 behind a selected row).
QColor withOpacity(const QColor &colour, qreal opacity);
// Fills a widget's whole rectangle, rounded by radius, with a style's colour at an opacity (the
// faint backgrounds of chips, rows and framed blocks). Call from the widget's paintEvent.
void fillRounded(QWidget *widget, qreal radius, Colour colour, qreal opacity);
// A label of plain text (outside text is never read as markup), unstyled and not wrapping.
QLabel *plainLabel(const QString &text = {}, QWidget *parent = nullptr);
// The same in a style, still not wrapping.
QLabel *plainLabel(const QString &text, Font style, Colour colour = Colour::primary,
                   QFont::Weight weight = QFont::Normal);
// A wrapping label of plain text in a style.
QLabel *label(const QString &text, Font style, Colour colour = Colour::primary,
              QFont::Weight weight = QFont::Normal);
// The prominent style of a push button (the window's main action): white on the accent colour
// while enabled, and plainly greyed out while disabled.
void makeProminent(QAbstractButton *button);
// A thin horizontal rule in the palette's separator colour, between the window's rows.
QFrame *divider();

} // namespace TextStyle

#pragma once

#include <QCollator>
#include <QList>
#include <QString>

#include <optional>

// Text rules shared by the records and the views that show them.
namespace Text {

// Canonically equivalent texts are the same text ("é" precomposed or as "e" + U+0301).
bool same(const QString &a, const QString &b);
bool same(const std::optional<QString> &a, const std::optional<QString> &b);
// Same length, and the same text at every position.
bool same(const QList<QString> &a, const QList<QString> &b);
bool same(const std::optional<QList<QString>> &a, const std::optional<QList<QString>> &b);

// Each word (a run between white space) with its first character in title case and the rest lower
// case: "in progress" → "In Progress".
QString capitalized(const QString &text);

// The file manager's order of titles: digit runs by value, letters without regard to case. Used
// by the outline and the processing queue alike.
QCollator titleCollator();

// A file's whole content as strict UTF-8: none when it cannot be read or any byte sequence in it
// is not UTF-8 (one cut off at the end included).
std::optional<QString> readUtf8File(const QString &path);

} // namespace Text

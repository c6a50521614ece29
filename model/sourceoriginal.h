#pragma once

#include <QString>

// How the original of a source document can be shown: as a PDF in the original viewer at a
// source revision, or only by revealing the file in the file manager.
struct SourceOriginal
{
    enum class Kind { pdf, finder };

    Kind kind = Kind::finder;
    QString revision; // the source revision the viewer shows; empty for finder

    static SourceOriginal pdf(QString revision) { return {Kind::pdf, std::move(revision)}; }
    static SourceOriginal finder() { return {Kind::finder, {}}; }

    bool isPDF() const { return kind == Kind::pdf; }
    bool operator==(const SourceOriginal &) const = default;
};

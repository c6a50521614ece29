#pragma once

// Small PDFs for the tests that run the extraction helper on a real file or show an original,
// written by the one test PDF writer (pdfwriter.h).

#include "pdfwriter.h"

#include <QByteArray>
#include <QStringList>

namespace TestPdf {

// A PDF of one line of Helvetica (Latin-1) per page.
inline QByteArray pages(const QStringList &texts, double size = 14)
{
    std::vector<fixtures::PdfPage> pages;
    for (const QString &text : texts) {
        fixtures::PdfPage page;
        page.content = fixtures::showText("F1", size, 72, 720, text.toLatin1().toStdString());
        pages.push_back(page);
    }
    return QByteArray::fromStdString(fixtures::makePdf(pages));
}

} // namespace TestPdf

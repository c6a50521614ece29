/*
 * Builds a complete PDF in memory from a list of texts, one page each. The objects are collected
 * first, then written out while their byte offsets are noted for the cross-reference table at the
 * end.
 */
#pragma once

// A small PDF written byte by byte, for tests that run the extraction helper on a real file.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace TestPdf {

// A PDF of one line of Helvetica per page, written byte by byte.
inline QByteArray pages(const QStringList &pages)
{
    // Index i holds object i + 1. The first two places are kept for the catalog and the page tree,
    // which is filled in once the pages are known; the font is object 3.
    QList<QByteArray> objects{"", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QList<int> kids;
    for (const QString &text : pages) {
        // The text is inserted unescaped, so it must not contain backslashes or unpaired
        // parentheses.
        const QByteArray content = "BT /F1 14 Tf 72 720 Td (" + text.toLatin1() + ") Tj ET";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
                       content + "\nendstream");
        // The content was appended just before, so size() is its object number: 4 for the first
        // page, which itself becomes object 5.
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                       "<< /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(objects.size()) + " 0 R >>");
        kids.append(objects.size());
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kidList;
    for (int kid : kids)
        kidList += QByteArray::number(kid) + " 0 R ";
    // Two pages give /Kids [5 0 R 7 0 R] and /Count 2.
    objects[1] = "<< /Type /Pages /Kids [" + kidList.trimmed() + "] /Count " +
                 QByteArray::number(kids.size()) + " >>";
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list, hence one entry more than there are objects. Every
    // entry must be exactly 20 bytes, which is why a space precedes the line feed.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace TestPdf

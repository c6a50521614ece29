'use strict';
// Small PDFs for tests, written byte by byte: one Helvetica text object per page, with a correct
// cross-reference table. A line given as {hidden: text} is drawn invisibly (render mode 3): the
// PDF carries it as text, but text recognition on the page image can't see it.

function pdfBytes(pages) {
  const objects = [];
  const add = (text) => objects.push(text);
  add(null); // catalog, filled in below
  add(null); // page tree
  add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = [];
  const escape = (text) => text.replace(/[\\()]/g, (c) => `\\${c}`);
  for (const lines of pages) {
    const shown = lines.map((line) =>
      typeof line === 'string' ? `0 Tr (${escape(line)}) Tj T*` : `3 Tr (${escape(line.hidden)}) Tj T*`);
    const content = `BT /F1 14 Tf 72 720 Td 20 TL ${shown.join(' ')} ET`;
    add(`<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`);
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`);
    kids.push(objects.length);
  }
  objects[0] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.4\n';
  const offsets = objects.map((object, i) => {
    const offset = Buffer.byteLength(out, 'latin1');
    out += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return offset;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  out += offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

module.exports = { pdfBytes };

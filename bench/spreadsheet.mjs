// A long table as a spreadsheet puts it on the clipboard as HTML, for the paste benchmarks.

const cellStyle = 'overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;';
export function spreadsheet(rows) {
  const row = (i) =>
    `<tr style="height:21px;"><td style="${cellStyle}font-weight:bold;">Item ${i}</td><td style="${cellStyle}text-align:right;">${i * 7}</td>` +
    `<td style="${cellStyle}">note ${i}<br>second line</td><td style="${cellStyle}"></td></tr>`;
  return (
    '<meta http-equiv="content-type" content="text/html; charset=utf-8"><style type="text/css"><!--td {border: 1px solid #cccccc;}--></style>' +
    '<table cellspacing="0" cellpadding="0" dir="ltr" border="1" style="table-layout:fixed;font-size:10pt;font-family:Arial"><colgroup><col width="100"/><col width="100"/><col width="100"/><col width="100"/></colgroup><tbody>' +
    Array.from({ length: rows }, (_, i) => row(i)).join('') +
    '</tbody></table>'
  );
}

// A stand-in for the diagram library in tests. Sources steer it:
//   "hang"        never finishes (window.__hangStarted becomes true)
//   "throw"       leaves an element in the body and throws
//   "euro N M"    returns N "€" and M "a" (3N + M UTF-8 bytes)
//   "not string"  returns a number
//   "big N"       returns a small blue drawing padded to N bytes
//   "comment N"   the same drawing padded with "€" inside an XML comment to N UTF-8 bytes; with
//                 " fluid" after it, sized as the library sizes its own: width 100% and a view box
//   "drawing…"    the small blue drawing, whatever follows (sources of any length)
//   anything else an svg element that names the source and the theme
(function () {
    var config = {};
    globalThis.mermaid = {
        initialize: function (settings) {
            config = settings;
            window.__lastConfig = settings;
        },
        render: async function (id, source) {
            var euro = /^euro (\d+) (\d+)$/.exec(source);
            if (euro)
                return { svg: '€'.repeat(Number(euro[1])) + 'a'.repeat(Number(euro[2])) };
            var big = /^big (\d+)$/.exec(source);
            if (big) {
                var head = '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">' +
                           '<rect width="120" height="40" fill="#3366cc"/><desc>';
                var tail = '</desc></svg>';
                var pad = Math.max(0, Number(big[1]) - head.length - tail.length);
                return { svg: head + 'x'.repeat(pad) + tail };
            }
            var comment = /^comment (\d+)( fluid)?$/.exec(source);
            if (comment) {
                var open = '<svg xmlns="http://www.w3.org/2000/svg" ' +
                           (comment[2] ? 'width="100%" viewBox="0 0 120 40" style="max-width: 120px;"'
                                       : 'width="120" height="40"') +
                           '><rect width="120" height="40" fill="#3366cc"/><!--';
                var close = '--></svg>';
                var room = Number(comment[1]) - open.length - close.length;
                return { svg: open + '€'.repeat(Math.floor(room / 3)) + 'a'.repeat(room % 3) +
                              close };
            }
            if (/^drawing/.test(source)) {
                return { svg: '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">' +
                              '<rect width="120" height="40" fill="#3366cc"/></svg>' };
            }
            if (source === 'hang') {
                window.__hangStarted = true;
                return new Promise(function () {});
            }
            if (source === 'throw') {
                document.body.appendChild(document.createElement('div'));
                throw new Error('Parse error');
            }
            if (source === 'not string')
                return { svg: 42 };
            return { svg: '<svg id="' + id + '" data-theme="' + config.theme + '">' +
                          source.length + '</svg>' };
        }
    };
})();

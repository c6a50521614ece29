// A stand-in for the diagram library in tests. Sources steer it:
//   "hang"        never finishes (window.__hangStarted becomes true)
//   "throw"       leaves an element in the body and throws
//   "euro N M"    returns N "€" and M "a" (3N + M UTF-8 bytes)
//   "not string"  returns a number
//   "big N"       returns a small blue drawing padded to N bytes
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

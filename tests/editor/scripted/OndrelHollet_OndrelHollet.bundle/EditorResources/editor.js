// A stand-in for the editor page: it records every call of window.holletEditor in
// window.__calls, throws from the functions named in window.__throwOn, answers with
// window.__answers, and posts to the host whatever a test hands to window.__post.
(function () {
    var names = ["open", "configure", "comments", "revealComment", "diagram", "replace", "flush",
        "selectedPassage", "undo", "redo"];
    window.__calls = [];
    window.__throwOn = {};
    window.__answers = {};
    window.holletEditor = {};
    names.forEach(function (name) {
        window.holletEditor[name] = function () {
            window.__calls.push({ name: name, args: Array.prototype.slice.call(arguments) });
            if (window.__throwOn[name])
                throw new Error(name + " was told to fail");
            return window.__answers[name];
        };
    });
    window.__post = function (message) {
        window.webkit.messageHandlers.editor.postMessage(message);
    };
})();

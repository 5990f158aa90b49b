// The caller's terminal: 80 x 25 cells of xterm.js, its box-drawing glyphs drawn by itself,
// over a WebSocket to the door server's /ws on this page's own host. What the caller types
// goes out as text; the door's text comes back as text. The top ten beside it is read again
// from /top whenever a visit ends.
(function () {
  "use strict";
  const status = document.getElementById("status");
  const topten = document.getElementById("topten");
  const term = new Terminal({
    cols: 80,
    rows: 25,
    customGlyphs: true,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    fontSize: 16,
    lineHeight: 1.0,
    cursorBlink: true,
    // The PC's sixteen colours, as a CGA or VGA text screen shows them: the door's colour
    // sequences name these, and xterm.js's own palette would draw its black as grey.
    theme: {
      background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
      black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
      blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
      brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
      brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
    },
  });
  term.open(document.getElementById("terminal"));
  let renderer = "dom";
  try {
    const webgl = new WebglAddon.WebglAddon();  // the renderer that draws the box glyphs
    webgl.onContextLoss(() => { webgl.dispose(); renderer = "dom"; });
    term.loadAddon(webgl);
    renderer = "webgl";
  } catch (e) {
    status.textContent = "Drawing with the browser's fonts (no WebGL).";
  }
  term.focus();

  function refreshTopTen() {
    fetch("top", { cache: "no-store" })
      .then((reply) => (reply.ok ? reply.text() : Promise.reject(reply.status)))
      .then((text) => { topten.textContent = text; })
      .catch(() => {});
  }

  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(scheme + "//" + location.host + "/ws");
  socket.onopen = () => { status.textContent = "Connected."; term.focus(); };
  socket.onmessage = (event) => { term.write(event.data); };
  socket.onclose = (event) => {
    status.textContent = "The door has closed the connection" + (event.code ? " (" + event.code + ")." : ".");
    refreshTopTen();
  };
  term.onData((data) => { if (socket.readyState === WebSocket.OPEN) socket.send(data); });
  window.vorlex = { term: term, socket: socket, refreshTopTen: refreshTopTen, renderer: () => renderer };
})();

// window.__JUCE__ for a page that the editor serves over its page link: the same event backend that
// a native web view integration gives the page, carried by one WebSocket to the editor. Events are
// JSON text frames {"event": NAME, "payload": VALUE}. Frames emitted before the socket opens wait in
// a queue; after a drop the socket reconnects. Every opening first names the session state the
// page was built from ("__page"), and the editor answers "__reload" when the host has loaded
// another state since, so a page never keeps playing a state that is no longer the session's.
// The editor calls this function with the socket's address, the "inDaw" flag and that state's serial.
(function (socketUrl, inDaw, stateSerial) {
  'use strict';
  const MAX_QUEUED = 2000;
  const RECONNECT_MS = 500;
  const listeners = new Map(); // event name → Map(id → function)
  const queue = [];
  let nextId = 1;
  let socket = null;

  function dispatch(name, payload) {
    const fns = listeners.get(name);
    if (!fns) return;
    for (const fn of Array.from(fns.values())) {
      try { fn(payload); } catch (err) { setTimeout(() => { throw err; }); }
    }
  }

  function connect() {
    let ws;
    try { ws = new WebSocket(socketUrl); } catch (err) { setTimeout(connect, RECONNECT_MS); return; }
    socket = ws;
    ws.onopen = () => {
      ws.send(JSON.stringify({ event: '__page', payload: stateSerial }));
      while (queue.length > 0 && ws.readyState === WebSocket.OPEN) ws.send(queue.shift());
    };
    ws.onmessage = ev => {
      if (typeof ev.data !== 'string') return;
      let msg;
      try { msg = JSON.parse(ev.data); } catch (err) { return; }
      if (!msg || typeof msg.event !== 'string') return;
      if (msg.event === '__reload') { location.reload(); return; }
      dispatch(msg.event, msg.payload);
    };
    ws.onclose = () => {
      if (socket === ws) socket = null;
      setTimeout(connect, RECONNECT_MS);
    };
  }

  window.__JUCE__ = {
    initialisationData: { inDaw: [inDaw] },
    backend: {
      emitEvent(name, payload) {
        const text = JSON.stringify({ event: String(name), payload: payload === undefined ? null : payload });
        if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
        else if (queue.length < MAX_QUEUED) queue.push(text);
      },
      addEventListener(name, fn) {
        const id = nextId++;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, fn);
        return [name, id];
      },
      removeEventListener(handle) {
        if (!Array.isArray(handle)) return;
        const fns = listeners.get(handle[0]);
        if (fns) fns.delete(handle[1]);
      },
    },
  };
  connect();
})

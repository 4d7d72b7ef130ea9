// The audio worklet processor "shaker": the script engine on the audio thread. Without a physics
// worker it runs the whole engine; with one ("physPort") it only renders the events that the
// worker sends ahead of the audio clock.

/** Builds the processor class on the worklet scope's AudioWorkletProcessor. */
function makeDuredaVivurevud(Base) {
  return class DuredaVivurevud extends Base {
    constructor() {
      super();
      this.engine = new VezazoDadive(sampleRate);
      this.physPort = null;
      this.quantum = 0;
      this.port.onmessage = (e) => this.onMessage(e.data);
      this.port.postMessage(this.engine.layout());
    }

    onMessage(m) {
      if (m === null || typeof m !== 'object') return;
      const engine = this.engine;
      switch (m.type) {
        case 'physPort':
          if (!m.port) return;
          this.physPort = m.port;
          engine.external = true;
          this.physPort.onmessage = (e) => {
            const d = e.data;
            // events of a superseded configuration would play on the wrong beads
            if (d && d.type === 'ev' && d.version === engine.version && d.ev) engine.receiveEvents(d.ev, d.n);
          };
          break;
        case 'config':
          engine.configure(m.cfg);
          if (this.physPort === null) this.port.postMessage(engine.layout());
          break;
        default:
          applyEngineMessage(engine, m);
      }
    }

    process(inputs, outputs) {
      const out = outputs[0];
      if (out && out.length > 0) this.engine.process(out[0], out.length > 1 ? out[1] : null, out[0].length);
      else this.engine.process(null, null, 128);
      this.quantum += 1;
      if (this.physPort !== null) {
        if (this.quantum % 4 === 0) this.physPort.postMessage({ type: 'clock', frame: this.engine.clock });
      } else if (this.quantum % 8 === 0) {
        const f = this.engine.frame();
        this.port.postMessage(f, [f.pos.buffer]);
      }
      return true;
    }
  };
}

const DuredaVivurevud = typeof AudioWorkletProcessor === 'function' ? makeDuredaVivurevud(AudioWorkletProcessor) : null;
if (DuredaVivurevud !== null && typeof registerProcessor === 'function') registerProcessor('shaker', DuredaVivurevud);

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { makeDuredaVivurevud };
}

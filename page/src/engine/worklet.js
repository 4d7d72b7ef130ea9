// The audio worklet processor "shaker": the script engine on the audio thread. Without a physics
// worker it runs the whole engine; with one ("physPort") it only renders the events that the
// worker sends ahead of the audio clock. With a configuration builder ("builderPort") the
// configurations and pours are made there and taken over between quanta; without one they are
// made here.

/** Builds the processor class on the worklet scope's AudioWorkletProcessor. */
function makeShakerWorkletProcessor(Base) {
  return class ShakerWorkletProcessor extends Base {
    constructor() {
      super();
      this.engine = new ShakerEngine(sampleRate);
      this.physPort = null;
      this.builder = null;
      // the newest request to the builder (answers to older ones are dropped) and the newest answered
      this.asked = 0;
      this.answered = 0;
      // the version the engine has once the newest configuration asked for is taken over: one more
      // for each configuration, as the physics worker's engine counts the ones it makes
      this.configVersion = this.engine.version;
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
        case 'builderPort':
          if (!m.port) return;
          this.builder = m.port;
          this.builder.onmessage = (e) => this.onBuilt(e.data);
          break;
        case 'config':
          this.configVersion = (this.configVersion + 1) >>> 0;
          if (this.builder !== null) {
            this.ask({ type: 'build', params: engine.params, cfg: m.cfg });
          } else {
            engine.configure(m.cfg);
            this.configured();
          }
          break;
        case 'pour':
          if (this.builder !== null) {
            // a configuration on its way brings its own pour
            if (engine.version !== this.configVersion) return;
            this.ask({ type: 'pour', geom: engine.geom, rad: engine.rad });
          } else {
            engine.pour();
          }
          break;
        default:
          applyEngineMessage(engine, m);
      }
    }

    /**
     * Sends a request to the builder. It starts from the engine's random sequence, or, while an
     * earlier request is unanswered, from where the builder left the sequence with that one: so
     * requests in a row, without audio between them, end as the same calls made here would.
     */
    ask(request) {
      this.asked += 1;
      const chain = this.answered < this.asked - 1;
      this.builder.postMessage(Object.assign(request, { id: this.asked, sr: sampleRate, seed: this.engine.seed, chain }));
    }

    /** Takes over the builder's answer to the newest request; the buffers let go of go back. */
    onBuilt(d) {
      if (d === null || typeof d !== 'object' || !(d.id <= this.asked)) return;
      this.answered = Math.max(this.answered, d.id);
      if (d.id !== this.asked) return;
      const engine = this.engine;
      if (d.type === 'built' && d.configuration) {
        const old = engine.adoptConfiguration(d.configuration);
        engine.version = this.configVersion;
        this.builder.postMessage({ type: 'recycle' }, old);
        this.configured();
      } else if (d.type === 'poured' && d.pour) {
        engine.adoptPour(d.pour);
      }
    }

    /** A new configuration plays: without a physics worker the page gets its layout from here. */
    configured() {
      if (this.physPort === null) this.port.postMessage(this.engine.layout());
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

const ShakerWorkletProcessor = typeof AudioWorkletProcessor === 'function' ? makeShakerWorkletProcessor(AudioWorkletProcessor) : null;
if (ShakerWorkletProcessor !== null && typeof registerProcessor === 'function') registerProcessor('shaker', ShakerWorkletProcessor);

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { makeShakerWorkletProcessor };
}

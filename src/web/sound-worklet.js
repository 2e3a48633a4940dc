// The chip's sound in the page's AudioContext (created at 49,716 Hz, the
// chip's rate, so nothing is resampled here): a queue of the frames' 16-bit
// samples (a message brings those of the frames a tick of the page ran),
// played in order. When the queue runs dry the node plays silence and counts
// it, and drops as many samples when sound comes again, so that the queue
// keeps the length the page paces itself by.
class DriftSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];  // Int16Arrays waiting, the first from this.at on
    this.at = 0;
    this.debt = 0;     // samples of silence played for want of sound, not yet dropped
    this.silence = 0;  // all such samples since the last reset
    this.port.onmessage = (event) => {
      if (event.data === 'reset') {
        this.chunks = [];
        this.at = 0;
        this.debt = 0;
        this.silence = 0;
        return;
      }
      if (event.data === 'status') {
        // For the page's test: how much sound waits, how much was missing.
        const queued = this.chunks.reduce((n, chunk) => n + chunk.length, 0) - this.at;
        this.port.postMessage({ queued, silence: this.silence });
        return;
      }
      for (let chunk of event.data) {
        if (this.debt > 0) {
          const drop = Math.min(this.debt, chunk.length);
          this.debt -= drop;
          chunk = chunk.subarray(drop);
        }
        if (chunk.length > 0) this.chunks.push(chunk);
      }
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    while (i < out.length && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      const n = Math.min(out.length - i, chunk.length - this.at);
      for (let end = i + n; i < end; ++i) out[i] = chunk[this.at++] / 32768;
      if (this.at === chunk.length) {
        this.chunks.shift();
        this.at = 0;
      }
    }
    if (i < out.length) {
      out.fill(0, i);
      this.debt += out.length - i;
      this.silence += out.length - i;
    }
    return true;
  }
}

registerProcessor('drift-sound', DriftSound);

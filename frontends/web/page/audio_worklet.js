// frontends/web/page/audio_worklet.js: the page's sound output, on the browser's audio thread. The
// page renders the music and posts it here in small chunks (left then right, one buffer each); this
// plays them in order and tells the page how many frames it has played, which is the clock the
// picture follows. It never waits for the page: when the queue runs dry it plays silence and counts
// the underrun. While the viewer pauses it holds what it has (playing silence), and a seek drops it.
'use strict';

// How often the page hears back, in render quanta (128 frames each): often enough that its top-ups
// keep the queue full, rare enough that the messages cost little. Browsers run the quanta in
// bursts of their output's buffer (1024 frames in Chromium on Linux): more reports would come in
// the same bursts.
const quanta_between_reports = 8;

class TextdemoOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = []; // {left, right}, oldest first
    this.offset = 0;  // frames of the oldest chunk already played
    this.queued = 0;  // frames waiting, over every chunk
    this.played = 0;  // music frames played since the start
    this.underruns = 0;      // quanta that had to be filled with silence, after the first chunk
    this.underrun_frames = 0;
    this.started = false;
    this.stopped = false;
    this.held = false;
    this.quanta = 0;
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.stop) {
        this.stopped = true;
        return;
      }
      // The viewer paused: silence, and what is queued waits for the resume, which plays on from
      // the first frame not yet heard.
      if (message.hold !== undefined) {
        this.held = message.hold;
        return;
      }
      // The viewer seeked: what is queued is never heard; the silence until the next chunk is no
      // underrun. The page learns how much was played, its clock's place.
      if (message.drop) {
        this.chunks = [];
        this.offset = 0;
        this.queued = 0;
        this.started = false;
        this.port.postMessage({ played: this.played, queued: 0, at: currentTime, dropped: true,
                                underruns: this.underruns, underrun_frames: this.underrun_frames });
        return;
      }
      const left = new Float32Array(message.samples, 0, message.frames);
      const right = new Float32Array(message.samples, message.frames * 4, message.frames);
      this.chunks.push({ left, right });
      this.queued += message.frames;
      this.started = true;
    };
  }

  process(inputs, outputs) {
    if (this.stopped) {
      return false;
    }
    const output = outputs[0];
    const left = output[0];
    const right = output[1] || output[0];
    const frames = left.length;
    if (this.held) {
      left.fill(0);
      if (right !== left) {
        right.fill(0);
      }
      return true;
    }
    let done = 0;
    while (done < frames && this.chunks.length) {
      const chunk = this.chunks[0];
      const count = Math.min(frames - done, chunk.left.length - this.offset);
      left.set(chunk.left.subarray(this.offset, this.offset + count), done);
      if (right !== left) {
        right.set(chunk.right.subarray(this.offset, this.offset + count), done);
      }
      done += count;
      this.offset += count;
      if (this.offset === chunk.left.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    this.queued -= done;
    this.played += done;
    if (done < frames) {
      left.fill(0, done);
      if (right !== left) {
        right.fill(0, done);
      }
      if (this.started) {
        this.underruns += 1;
        this.underrun_frames += frames - done;
      }
    }
    this.quanta += 1;
    if (this.quanta % quanta_between_reports === 0) {
      // currentTime is this quantum's start: the frames played reach the output at its end.
      this.port.postMessage({ played: this.played, queued: this.queued, at: currentTime + frames / sampleRate,
                              underruns: this.underruns, underrun_frames: this.underrun_frames });
    }
    return true;
  }
}

registerProcessor('textdemo-output', TextdemoOutput);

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
const quantum_frames = 128;
// The ring the chunks are copied into, in frames: more than the page ever queues (its queue, and
// as much again for a picture shown before the sound); it grows if a page queues more.
const first_ring_frames = 32768;

class TextdemoOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.make_ring(first_ring_frames);
    this.read = 0;    // the next frame to play, in the ring
    this.queued = 0;  // frames waiting in the ring
    this.played = 0;  // music frames played since the start
    this.underruns = 0;      // quanta that had to be filled with silence, after the first chunk
    this.underrun_frames = 0;
    this.started = false;
    this.stopped = false;
    this.held = false;
    this.quanta = 0;
    // The chunks' buffers, copied into the ring and handed back with the next report, so the page
    // renders into the same few buffers all along instead of making one for every chunk.
    this.spent = [];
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
        this.read = 0;
        this.queued = 0;
        this.started = false;
        this.report(true);
        return;
      }
      this.take(message.samples, message.frames);
      this.started = true;
    };
  }

  // The ring for each channel, and a view of each of its quanta, made once: playing a quantum
  // is then one copy, with nothing made that the audio thread would have to collect.
  make_ring(frames) {
    this.ring_frames = frames;
    this.left_ring = new Float32Array(frames);
    this.right_ring = new Float32Array(frames);
    this.left_quanta = [];
    this.right_quanta = [];
    for (let start = 0; start < frames; start += quantum_frames) {
      this.left_quanta.push(this.left_ring.subarray(start, start + quantum_frames));
      this.right_quanta.push(this.right_ring.subarray(start, start + quantum_frames));
    }
  }

  // A chunk into the ring after what is queued (left, then right, in one buffer).
  take(buffer, frames) {
    if (this.queued + frames > this.ring_frames) {
      const old_left = this.left_ring;
      const old_right = this.right_ring;
      const old_read = this.read;
      const old_frames = this.ring_frames;
      let size = old_frames;
      while (this.queued + frames > size) {
        size *= 2;
      }
      this.make_ring(size);
      for (let index = 0; index < this.queued; ++index) {
        const from = (old_read + index) % old_frames;
        this.left_ring[index] = old_left[from];
        this.right_ring[index] = old_right[from];
      }
      this.read = 0;
    }
    const left = new Float32Array(buffer, 0, frames);
    const right = new Float32Array(buffer, frames * 4, frames);
    const write = (this.read + this.queued) % this.ring_frames;
    const first = Math.min(frames, this.ring_frames - write);
    this.left_ring.set(first === frames ? left : left.subarray(0, first), write);
    this.right_ring.set(first === frames ? right : right.subarray(0, first), write);
    if (first < frames) {
      this.left_ring.set(left.subarray(first), 0);
      this.right_ring.set(right.subarray(first), 0);
    }
    this.queued += frames;
    this.spent.push(buffer);
  }

  // `count` frames from the ring into the output at `at`.
  play(left, right, at, count) {
    if (at === 0 && count === quantum_frames && this.read % quantum_frames === 0) {
      const quantum = this.read / quantum_frames;
      left.set(this.left_quanta[quantum]);
      if (right !== left) {
        right.set(this.right_quanta[quantum]);
      }
    } else {
      // After an underrun the ring's quanta and the output's no longer line up: frame by frame.
      for (let index = 0; index < count; ++index) {
        const from = (this.read + index) % this.ring_frames;
        left[at + index] = this.left_ring[from];
        if (right !== left) {
          right[at + index] = this.right_ring[from];
        }
      }
    }
    this.read = (this.read + count) % this.ring_frames;
    this.queued -= count;
  }

  // What was played, with the spent buffers going back to the page.
  report(dropped) {
    const spent = this.spent;
    this.spent = [];
    // currentTime is this quantum's start: the frames played reach the output at its end.
    this.port.postMessage({ played: this.played, queued: this.queued,
                            at: dropped ? currentTime : currentTime + quantum_frames / sampleRate,
                            dropped, underruns: this.underruns,
                            underrun_frames: this.underrun_frames, spent }, spent);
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
    while (done < frames && this.queued > 0) {
      // Up to the ring's end at most, so each piece is one run of the ring.
      const count = Math.min(frames - done, this.queued, this.ring_frames - this.read);
      this.play(left, right, done, count);
      done += count;
    }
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
      this.report(false);
    }
    return true;
  }
}

registerProcessor('textdemo-output', TextdemoOutput);

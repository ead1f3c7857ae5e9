// bench/frontends/web/bare_tone_worklet.js: the bare page's tone on the browser's audio thread,
// for bare_page.html?worklet: the same sine as its script processor makes, so the bare page can
// be measured with the kind of sound output textdemo's page has.
'use strict';

class BareTone extends AudioWorkletProcessor {
  constructor() {
    super();
    this.phase = 0;
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    for (let index = 0; index < left.length; ++index) {
      left[index] = right[index] = 0.1 * Math.sin(this.phase);
      this.phase += 2 * Math.PI * 440 / sampleRate;
    }
    return true;
  }
}

registerProcessor('bare-tone', BareTone);

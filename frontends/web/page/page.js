// frontends/web/page/page.js: textdemo's page. It starts the machine (textdemo.js and .wasm) when
// asked, feeds it the browser's clock, keys and audio callbacks, draws its pictures, and shows what
// it printed. Each play is a fresh instance of the machine, so a second play starts as clean as the
// first.
'use strict';

(() => {
  const data_file_names = ['ppp.s3m', 'pitka.pcx', 'kuva.pcx', 'text.pcx', 'varit1.pcx',
                           'tunnel02.raw', 'mappi.raw', 'taivas.pcx', 'path.vxl', 'cregre.pcx'];
  const setup_path = '/home/web_user/.config/textdemo/setup.conf';
  const setup_storage_key = 'textdemo/setup.conf';
  const refresh_hz = 70.086;
  // Without an audio worklet (a page served over plain HTTP from another host): the script
  // processor's buffer, large enough that the drawing between two of its callbacks never starves it.
  const audio_buffer_frames = 2048;
  // The music goes to the worklet in chunks of this many frames, and the page keeps this many
  // frames queued there: enough to play through 100 ms in which the page's thread is busy
  // (bench/frontends/web/web_bench.js measures the underruns; the benchmark tries other sizes).
  const audio_chunk_frames = 1024;
  const audio_queue_frames = window.textdemo_audio_queue_frames || 6144;

  // Code page 437 as the characters it shows, so printed bytes read as they would on the PC.
  const cp437 = Array.from(
    '\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼' +
    ' !"#$%&\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂' +
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0');

  const element = (id) => document.getElementById(id);
  const canvas = element('picture');
  // Opaque: every dot of the picture is drawn, and the browser composites an opaque canvas
  // without blending it over what lies beneath.
  const context2d = canvas.getContext('2d', { alpha: false });
  const output = element('output');
  const status_line = element('status');
  const start_button = element('start');
  const again_button = element('again');
  const overlay = element('overlay');
  const files_line = element('files');
  const forget_button = element('forget-files');

  const parameters = new URLSearchParams(location.search);
  const virtual_clock = parameters.get('clock') === 'virtual';
  // ?draw-times: for timing the picture against the sound from outside: each picture put on the
  // canvas as [ms on the system clock (performance.timeOrigin + performance.now()), its refresh],
  // and the run's trace kept as on the virtual clock. Null otherwise, so drawing costs nothing more.
  const draw_times = parameters.has('draw-times') ? [] : null;

  let wasm_binary = null;
  const built_in_files = {};
  const own_files = {};
  let machine = null; // the running instance; null between plays
  let result = null;  // what the last play left: status, output, recordings

  // ---- what the page offers to tests and to the curious ----

  const measures = {
    refreshes: 0, audio_peak: 0, audio_callbacks: 0, frames_rendered: 0, first_picture_ms: null, start_ms: null,
    // The refresh count less the audio clock in refreshes, before and after each catch-up.
    drift_min: Infinity, drift_max: -Infinity, samples: 0,
    // Pictures put on the canvas, and their changed lines; the worklet's quanta it filled with
    // silence for want of music, and those frames.
    pictures_drawn: 0, lines_drawn: 0, underruns: 0, underrun_frames: 0,
    // Key events that reached the demo (its keys, the page's and the touch buttons).
    keys_to_demo: 0,
  };
  window.textdemo = {
    get running() { return machine !== null; },
    get result() { return result; },
    measures,
    audio_state: () => (audio.context ? audio.context.state : 'none'),
    // How the sound goes out: 'worklet', 'processor' (no worklet here) or 'none'.
    audio_path: () => audio.path || 'none',
    // The clock the refreshes follow: seconds of audio heard since the machine started.
    audio_clock: () => (audio.path ? audio_clock_seconds() : null),
    audio_queue_frames,
    // The adapter's state behind the picture now on the canvas, as a page-dump record.
    shown_record: () => (machine ? machine.shown_record() : null),
    drop_files: (files) => take_files(files),
    // The arguments the page hands the program, from its address.
    command_line: () => command_line(),
    // The offset the page's clock applies (ms, the picture later), once the music has started.
    av_offset_ms: () => audio.offset_ms,
    draw_times: () => draw_times,
    // The output latency the clock counted at the music's start, and the context's figure now (s).
    output_latency: () => ({ counted: audio.latency_seconds,
                             now: audio.context ? (audio.context.baseLatency || 0) +
                                                  (audio.context.outputLatency || 0) : null }),
    // The viewer: its last status and chapters as the machine gave them, the seek the timeline
    // last asked for, and the timeline's arithmetic.
    viewer: {
      get status() { return viewer.status; },
      get chapters() { return viewer.chapters; },
      get last_seek() { return viewer.last_seek; },
      get updates() { return viewer.updates; },
      update: () => update_viewer(),
      refresh_at_fraction: (fraction, total) => refresh_at_fraction(fraction, total),
      timeline_refresh_at: (client_x) => timeline_refresh_at(client_x),
      part_link: () => part_link(),
    },
  };

  // ---- the command line, from the address ----

  function command_line() {
    const args = [];
    if (virtual_clock) {
      args.push('--clock', 'virtual', '--video', 'none', '--audio', 'none',
                '--dump-pages', '/out/pages.dump', '--trace', '/out/trace.txt');
      if (parameters.has('keys')) {
        args.push('--keys', '/out/keys.txt');
      }
    } else {
      args.push('--video', 'web');
      if (draw_times) {
        args.push('--trace', '/out/trace.txt');
      }
    }
    for (const name of ['audio', 'rate', 'max-ticks', 'dots']) {
      if (parameters.has(name) && !(virtual_clock && name === 'audio')) {
        args.push('--' + name, parameters.get(name));
      }
    }
    // Where the run starts and stops (a part's name, M:SS or a refresh), and the loop: the
    // program's own options read them, as on a command line.
    for (const name of ['start-at', 'stop-at']) {
      if (parameters.get(name)) {
        args.push('--' + name, parameters.get(name));
      }
    }
    for (const name of ['mono', 'no-setup', 'no-vsync', 'crt', 'loop']) {
      if (parameters.has(name)) {
        args.push('--' + name);
      }
    }
    const offset = av_offset_parameter();
    if (offset !== null) {
      args.push('--av-offset', String(offset));
    }
    return args.concat(['--data', '/data']);
  }

  // ?av-offset=MS: the picture MS milliseconds later than the sound (earlier when negative), for a
  // browser whose output reports its latency wrongly. Anything else is left out, with a word why.
  function av_offset_parameter() {
    if (!parameters.has('av-offset')) {
      return null;
    }
    const text = parameters.get('av-offset').trim();
    const value = Number(text);
    if (!/^[-+]?\d+$/.test(text) || value < -500 || value > 500) {
      console.warn('textdemo: ?av-offset=' + text + ' is not a whole number of milliseconds from ' +
                   '-500 to 500; the page plays without it');
      return null;
    }
    return value;
  }

  // ---- printed output ----

  let pending_text = '';
  function print_byte(byte) {
    if (byte === 13) {
      return; // the PC's line ends are CR LF; the page needs only the LF
    }
    pending_text += byte === 10 || byte === 9 ? String.fromCharCode(byte) : cp437[byte];
  }
  function flush_output() {
    if (pending_text) {
      output.textContent += pending_text;
      pending_text = '';
    }
  }

  // ---- the audio, and the clock it drives ----

  // path: 'worklet' (the music queued in the worklet, which reports what it played) or 'processor'
  // (a script processor pulling on the page's thread); null while nothing plays.
  // offset_seconds: the pictures this much later than the sound is heard (--av-offset, the
  // address's ?av-offset= or the setup's choice, as the machine says when the music starts).
  // held: paused by the viewer, so the worklet is given nothing; dropping: its queue is being
  // emptied, until it says how much it had played.
  const audio = { context: null, path: null, node: null, processor: null, buffer: 0, buffer_frames: 0,
                  channels: 2, rate_hz: 44100, output_latency: 0, latency_seconds: 0,
                  posted: 0, played: 0, played_at: 0, offset_seconds: 0, offset_ms: null,
                  queue_frames: audio_queue_frames, held: false, dropping: false,
                  spent_buffers: [] };
  // Seconds since the machine started: the page's clock until the music plays, then the audio
  // clock's own, so the refreshes follow what is heard. While the viewer pauses, it stands at
  // paused_at and the time paused is taken out of it on resuming.
  const clock = { start_ms: 0, audio_at: 0, base: 0, last: 0, paused_at: null };

  // The worklet's script, loaded once for each audio context (a promise, kept on the context).
  function load_worklet(context) {
    if (!context.textdemo_worklet) {
      context.textdemo_worklet = context.audioWorklet
        ? context.audioWorklet.addModule('audio_worklet.js').then(() => true, (error) => {
          console.info('textdemo: no audio worklet, the page plays through a script processor', error);
          return false;
        })
        : Promise.resolve(false);
    }
    return context.textdemo_worklet;
  }

  function new_audio_context(rate_hz) {
    const context = new AudioContext({ sampleRate: rate_hz, latencyHint: 'playback' });
    // A context a phone interrupts (a call, another app's sound) or suspends comes back as soon as
    // it may; otherwise the next tap or key resumes it.
    context.addEventListener('statechange', resume_audio);
    load_worklet(context);
    return context;
  }

  function resume_audio() {
    const context = audio.context;
    if (context && machine && !document.hidden && context.state !== 'running' && context.state !== 'closed') {
      context.resume().catch(() => {});
    }
  }
  // Browsers start sound only inside a gesture: the first one after a start, a return to the page
  // or an interruption resumes it.
  for (const type of ['pointerdown', 'keydown', 'touchend']) {
    document.addEventListener(type, resume_audio, true);
  }
  document.addEventListener('visibilitychange', resume_audio);

  // The worklet: frames it has played by now, from its last report and the audio clock since,
  // never beyond what it was given.
  function worklet_played_frames() {
    const since = Math.max(0, audio.context.currentTime - audio.played_at) * audio.rate_hz;
    return audio.played + Math.min(since, audio.posted - audio.played);
  }

  // What the listener hears now, on the audio clock; the output's latency is taken once, at the
  // start, so a later estimate of it never makes the clock jump.
  function heard_time() {
    return audio.context.currentTime - audio.output_latency;
  }

  // Seconds of music heard since the audio started (the worklet: the frames it has played, less
  // what is still on its way to the speaker, so an underrun holds the clock back with the music).
  function audio_clock_seconds() {
    if (audio.path === 'worklet') {
      const heard = worklet_played_frames() / audio.rate_hz - audio.latency_seconds;
      return clock.base + Math.max(0, heard - audio.offset_seconds);
    }
    return clock.base + Math.max(0, heard_time() - clock.audio_at - audio.offset_seconds);
  }

  function running_clock_seconds() {
    return audio.path ? audio_clock_seconds() : (performance.now() - clock.start_ms) / 1000;
  }

  function clock_seconds() {
    const seconds = clock.paused_at !== null ? clock.paused_at : running_clock_seconds();
    clock.last = Math.max(clock.last, seconds);
    return clock.last;
  }

  // The viewer's pause: the clock stops at once and the worklet holds what it has, so the sound
  // stops within the output's own latency; on resuming both go on from where they stood, the
  // sound from the first frame not yet heard.
  function hold_clock(hold) {
    if (hold === (clock.paused_at !== null)) {
      return;
    }
    if (hold) {
      clock.paused_at = clock_seconds();
      audio.held = true;
      if (audio.node) {
        audio.node.port.postMessage({ hold: true });
      }
      return;
    }
    if (audio.node) {
      // The worklet played nothing while held: its clock goes on from its last report.
      audio.played_at = audio.context.currentTime;
      audio.node.port.postMessage({ hold: false });
    }
    const ran_on = running_clock_seconds() - clock.paused_at;
    if (audio.path) {
      clock.base -= ran_on;
    } else {
      clock.start_ms += ran_on * 1000;
    }
    clock.paused_at = null;
    audio.held = false;
    feed_worklet();
  }

  function audio_start(rate_hz, channels, av_offset_ms) {
    try {
      if (!audio.context || audio.context.sampleRate !== rate_hz) {
        if (audio.context) {
          audio.context.close();
        }
        audio.context = new_audio_context(rate_hz);
      }
      const context = audio.context;
      context.resume().catch(() => {});
      audio.channels = channels;
      audio.rate_hz = rate_hz;
      audio.output_latency = context.outputLatency || 0;
      audio.latency_seconds = (context.baseLatency || 0) + (context.outputLatency || 0);
      audio.offset_ms = Math.max(-500, Math.min(500, Math.round(av_offset_ms) || 0));
      audio.offset_seconds = audio.offset_ms / 1000;
      latency_follow.at = 0;
      element('screen').dataset.avOffsetMs = String(audio.offset_ms);
      // A picture earlier than the sound needs the music rendered that much further ahead.
      const offset_frames = Math.round(audio.offset_seconds * rate_hz);
      audio.queue_frames = audio_queue_frames + Math.max(0, -offset_frames);
      clock.base = clock_seconds();
      if (context.audioWorklet) {
        audio.path = 'worklet';
        audio.posted = 0;
        audio.played = 0;
        audio.played_at = context.currentTime;
        // The script is loaded by now unless the setup's rate made a new context; the clock waits
        // at its place until the first frames play.
        load_worklet(context).then((loaded) => {
          if (audio.context === context && audio.path === 'worklet' && !audio.node) {
            loaded ? start_worklet(context) : start_processor(context);
          }
        });
        return latency_frames();
      }
      start_processor(context);
      return latency_frames();
    } catch (error) {
      console.warn('textdemo: no audio output', error);
      audio.path = null;
      return -1;
    }
  }

  // A seek: what the worklet holds is music of before the seek, never to be heard.
  function audio_drop() {
    if (audio.node && !audio.dropping) {
      audio.dropping = true;
      audio.node.port.postMessage({ drop: true });
    }
  }

  // The page shows a refresh's page at the animation frame after its retrace, and the parts draw
  // it a refresh before that: they read the music that will be heard then, a refresh and half an
  // animation frame (at 60 a second) on from what is heard as they read it.
  const picture_lead_seconds = 1 / refresh_hz + 0.5 / 60;

  // The frames between one rendered and the listener, as the sound system counts them, less the
  // picture's lead.
  function latency_frames() {
    const offset_frames = Math.round((audio.offset_seconds - picture_lead_seconds) * audio.rate_hz);
    const output_frames = Math.round(audio.latency_seconds * audio.rate_hz);
    if (audio.path === 'worklet') {
      // Heard after the queue and the output's own latency; the parts read the music the
      // offset's picture shows.
      return audio.queue_frames - audio_chunk_frames / 2 + output_frames + offset_frames;
    }
    // The processor plays each buffer one buffer after it is filled; it renders no further ahead,
    // so a picture earlier than that reads the music as rendered.
    return Math.max(0, 2 * audio_buffer_frames + output_frames + offset_frames);
  }

  // The context learns its output's latency late (Chromium says 0 at the start, the sound
  // server's buffer some seconds on) and may change it: the clock and the music the parts read
  // follow it, by at most 5 per cent of the time passing, so the picture never jumps.
  const latency_follow = { at: 0 };
  function follow_latency(module) {
    const context = audio.context;
    if (!context || !audio.path || audio.held) {
      return;
    }
    const now = context.currentTime;
    const passed = latency_follow.at ? Math.max(0, now - latency_follow.at) : 0;
    latency_follow.at = now;
    const wanted = (context.baseLatency || 0) + (context.outputLatency || 0);
    const difference = wanted - audio.latency_seconds;
    if (Math.abs(difference) < 0.0005 || passed === 0) {
      return;
    }
    const step = Math.max(-0.05 * passed, Math.min(0.05 * passed, difference));
    audio.latency_seconds += step;
    audio.output_latency += step;
    if (module._web_audio_latency) {
      module._web_audio_latency(latency_frames());
    }
  }

  function start_worklet(context) {
    const node = new AudioWorkletNode(context, 'textdemo-output',
                                      { numberOfInputs: 0, outputChannelCount: [2] });
    node.port.onmessage = (event) => {
      const report = event.data;
      audio.played = report.played;
      audio.played_at = report.at;
      if (report.dropped) {
        audio.posted = report.played;
        audio.dropping = false;
      }
      measures.underruns = report.underruns;
      measures.underrun_frames = report.underrun_frames;
      for (const buffer of report.spent || []) {
        if (buffer.byteLength === audio_chunk_frames * 2 * 4) {
          audio.spent_buffers.push(buffer);
        }
      }
      // Also what keeps a hidden page going: its timers slow down, the worklet's reports do not.
      pump();
    };
    node.connect(context.destination);
    audio.node = node;
    feed_worklet();
  }

  function start_processor(context) {
    const processor = context.createScriptProcessor(audio_buffer_frames, 0, 2);
    processor.onaudioprocess = (event) => render_audio(event.outputBuffer);
    processor.connect(context.destination);
    audio.path = 'processor';
    clock.audio_at = heard_time();
    audio.processor = processor;
  }

  function audio_stop() {
    if (audio.path) {
      clock.base = clock_seconds();
      clock.start_ms = performance.now() - clock.base * 1000;
    }
    if (audio.node) {
      audio.node.port.postMessage({ stop: true });
      audio.node.port.onmessage = null;
      audio.node.disconnect();
      audio.node = null;
    }
    if (audio.processor) {
      audio.processor.disconnect();
      audio.processor.onaudioprocess = null;
      audio.processor = null;
    }
    audio.path = null;
  }

  // The machine's next `frames` frames, interleaved, in its memory.
  function render_frames(frames) {
    if (audio.buffer_frames < frames) {
      if (audio.buffer) {
        machine.module._free(audio.buffer);
      }
      audio.buffer = machine.module._malloc(frames * 2 * 4);
      audio.buffer_frames = frames;
    }
    machine.module._web_audio_render(audio.buffer, frames);
    measures.audio_callbacks += 1;
    measures.frames_rendered += frames;
    return machine.module.HEAPF32.subarray(audio.buffer >> 2, (audio.buffer >> 2) + frames * audio.channels);
  }

  // Splits interleaved samples into the two channels; notes the loudest.
  function split_channels(samples, frames, left, right) {
    const channels = audio.channels;
    let peak = 0;
    for (let frame = 0; frame < frames; ++frame) {
      const l = samples[frame * channels];
      const r = channels === 2 ? samples[frame * 2 + 1] : l;
      left[frame] = l;
      right[frame] = r;
      peak = Math.max(peak, Math.abs(l), Math.abs(r));
    }
    measures.audio_peak = Math.max(measures.audio_peak, peak);
  }

  // Tops the worklet's queue up to audio_queue_frames, a chunk at a time; the queue never grows
  // beyond that, however long the page was away.
  function feed_worklet() {
    if (!machine || !audio.node || audio.held || audio.dropping) {
      return;
    }
    const frames = audio_chunk_frames;
    while (audio.posted + frames - worklet_played_frames() <= audio.queue_frames) {
      const samples = render_frames(frames);
      // A buffer the worklet has handed back, or a new one while the first chunks go out.
      const buffer = audio.spent_buffers.pop() || new ArrayBuffer(frames * 2 * 4);
      split_channels(samples, frames, new Float32Array(buffer, 0, frames),
                     new Float32Array(buffer, frames * 4, frames));
      audio.node.port.postMessage({ samples: buffer, frames }, [buffer]);
      audio.posted += frames;
    }
  }

  function render_audio(output_buffer) {
    if (!machine || !audio.processor) {
      return;
    }
    const frames = output_buffer.length;
    if (audio.held) {
      output_buffer.getChannelData(0).fill(0);
      output_buffer.getChannelData(1).fill(0);
      pump();
      return;
    }
    split_channels(render_frames(frames), frames, output_buffer.getChannelData(0),
                   output_buffer.getChannelData(1));
    // A hidden page gets no animation frames and slow timers, but its audio keeps asking.
    pump();
  }

  // ---- the machine's clock and picture ----

  let image = null;
  let pump_timer = 0;
  function pump() {
    if (!machine) {
      return;
    }
    const module = machine.module;
    follow_latency(module);
    const seconds = clock_seconds();
    const before = module._web_refresh_count();
    module._web_advance(seconds);
    const refreshes = module._web_refresh_count();
    measures.refreshes = refreshes;
    if (audio.path) {
      const audio_refreshes = seconds * refresh_hz;
      measures.drift_min = Math.min(measures.drift_min, before - audio_refreshes);
      measures.drift_max = Math.max(measures.drift_max, refreshes - audio_refreshes);
      measures.samples += 1;
    }
    feed_worklet();
    if (module._web_picture_pending() || pending_text) {
      request_frame();
    }
    // Between animation frames (and when the tab hides them) the clock still needs its ticks. The
    // worklet's reports give them: the audio clock moves in steps of the output's buffer (1024
    // frames, 23 ms, in Chromium on Linux) and a report follows each. Without it, the next one
    // when the next refresh is due, not sooner than 4 ms from now.
    clearTimeout(pump_timer);
    if (audio.node) {
      return;
    }
    const next_refresh_ms = ((Math.floor(seconds * refresh_hz) + 1) / refresh_hz - seconds) * 1000;
    pump_timer = setTimeout(pump, Math.max(4, next_refresh_ms));
  }

  function draw() {
    if (!machine || document.hidden) {
      return;
    }
    const module = machine.module;
    const pixels = module._web_picture();
    if (pixels) {
      const width = module._web_picture_width();
      const height = module._web_picture_height();
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      // The machine's own dots, without a copy; made again when its memory has grown (a new
      // buffer) or a new play has a new machine.
      if (!image || image.data.buffer !== module.HEAPU8.buffer || image.width !== width ||
          image.height !== height || image.data.byteOffset !== pixels) {
        image = new ImageData(new Uint8ClampedArray(module.HEAPU8.buffer, pixels, width * height * 4),
                              width, height);
      }
      // Only the lines that changed go to the canvas.
      const first_line = module._web_picture_first_line();
      const end_line = module._web_picture_end_line();
      context2d.putImageData(image, 0, 0, 0, first_line, width, end_line - first_line);
      measures.pictures_drawn += 1;
      if (draw_times) {
        draw_times.push([performance.timeOrigin + performance.now(), module._web_shown_refresh()]);
      }
      measures.lines_drawn += end_line - first_line;
      if (measures.first_picture_ms === null) {
        measures.first_picture_ms = performance.now() - measures.start_ms;
      }
    }
    if (image) {
      window.textdemo_crt.show(canvas, module._web_crt_look() !== 0, pixels !== 0);
    }
    flush_output();
  }

  // Animation frames only for a picture to draw: a still page asks the browser for none.
  let frame_requested = false;
  function request_frame() {
    if (!frame_requested && !document.hidden) {
      frame_requested = true;
      requestAnimationFrame(frame);
    }
  }

  function frame() {
    frame_requested = false;
    pump();
    draw();
  }

  // ---- keys ----

  // A key's position as a C string in the machine's memory, for the key exports. Straight into
  // the exports: ccall, called while the demo's flow is suspended, would wait for that flow to
  // finish and hold the program's exit back meanwhile.
  function key_code_text(dom_code) {
    const module = machine.module;
    if (!machine.key_code_buffer) {
      machine.key_code_buffer = module._malloc(64);
    }
    const code = String(dom_code || '').slice(0, 63);
    for (let index = 0; index < code.length; ++index) {
      module.HEAPU8[machine.key_code_buffer + index] = code.charCodeAt(index) & 0x7F;
    }
    module.HEAPU8[machine.key_code_buffer + code.length] = 0;
    return machine.key_code_buffer;
  }

  const held_codes = new Set();
  function key_event(event, pressed) {
    if (!machine || virtual_clock) {
      return;
    }
    // F8 is the page's own: it toggles the look and never reaches the demo.
    if (event.code === 'F8') {
      if (pressed && !event.repeat) {
        machine.module._web_set_crt_look(machine.module._web_crt_look() === 0 ? 1 : 0);
      }
      event.preventDefault();
      return;
    }
    const ctrl_and_alt = event.ctrlKey && event.altKey ? 1 : 0;
    const module = machine.module;
    const code_text = key_code_text(event.code);
    // The viewer's keys first: once the demo runs they are the viewer's and never the demo's.
    const other_modifiers = event.ctrlKey || event.altKey || event.metaKey ? 1 : 0;
    const action = module._web_viewer_key(code_text, pressed ? 1 : 0, event.repeat ? 1 : 0,
                                          other_modifiers);
    if (action >= 0) {
      event.preventDefault();
      if (pressed) {
        held_codes.add(event.code);
        viewer_took(action, event.repeat);
      } else {
        held_codes.delete(event.code);
      }
      return;
    }
    const used = module._web_key(code_text, pressed ? 1 : 0, ctrl_and_alt);
    if (used) {
      measures.keys_to_demo += 1;
      event.preventDefault();
      if (pressed) {
        held_codes.add(event.code);
      } else {
        held_codes.delete(event.code);
      }
    }
  }
  document.addEventListener('keydown', (event) => key_event(event, true));
  document.addEventListener('keyup', (event) => key_event(event, false));
  // Keys released while the page had no focus would stay down in the machine.
  window.addEventListener('blur', () => {
    for (const code of held_codes) {
      key_event({ code, ctrlKey: false, altKey: false, preventDefault() {} }, false);
    }
  });

  // ---- the viewer: the timeline, its buttons, the screenshot and the link ----

  // The machine's ViewerAction numbers.
  const viewer_actions = { toggle_pause: 0, step: 1, back: 2, forward: 3, previous_part: 4,
                           next_part: 5, beginning: 6, screenshot: 7 };
  const viewer_panel = element('viewer');
  const timeline = element('timeline');
  const timeline_marks = element('timeline-marks');
  const timeline_played = element('timeline-played');
  const timeline_knob = element('timeline-knob');
  const pause_button = element('pause');
  const where_line = element('where');
  const link_field = element('part-link');
  const touch_keys = element('touch-keys');
  // status: the machine's last answer (machine/viewer.h's ViewerStatus); preview: the refresh
  // under a finger or pointer that drags the knob, shown until it lets go.
  const viewer = { status: null, chapters: [], chapters_text: '', preview: null, last_seek: null,
                   timer: 0, updates: 0 };

  function read_json(pointer) {
    return JSON.parse(machine.module.UTF8ToString(pointer));
  }

  // The refresh at a fraction of the timeline's width, within the run.
  function refresh_at_fraction(fraction, total) {
    return Math.round(Math.min(1, Math.max(0, Number(fraction) || 0)) * Math.max(0, total));
  }

  function timeline_refresh_at(client_x) {
    const box = timeline.getBoundingClientRect();
    const total = viewer.status ? viewer.status.total : 0;
    return refresh_at_fraction(box.width > 0 ? (client_x - box.left) / box.width : 0, total);
  }

  function time_text(refresh) {
    const seconds = Math.floor(refresh / refresh_hz);
    return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
  }

  function show_chapters(total) {
    timeline_marks.textContent = '';
    if (!(total > 0)) {
      return;
    }
    for (const chapter of viewer.chapters) {
      const mark = document.createElement('span');
      mark.className = 'mark';
      mark.style.left = (100 * Math.min(1, chapter.first_refresh / total)) + '%';
      mark.textContent = chapter.name;
      mark.title = chapter.name + ' ' + time_text(chapter.first_refresh);
      timeline_marks.append(mark);
    }
  }

  // The viewer's state on the page: read from the machine a few times a second and after every
  // action, so "paused" and where the run is are always in view.
  function update_viewer() {
    if (!machine || !machine.module._web_viewer_status) {
      return;
    }
    const module = machine.module;
    const status = read_json(module._web_viewer_status());
    viewer.updates += 1;
    const chapters_text = module.UTF8ToString(module._web_viewer_chapters());
    const total_changed = !viewer.status || viewer.status.total !== status.total;
    viewer.status = status;
    if (chapters_text !== viewer.chapters_text || total_changed) {
      viewer.chapters_text = chapters_text;
      viewer.chapters = JSON.parse(chapters_text);
      show_chapters(status.total);
    }
    hold_clock(status.paused);
    const shown = viewer.preview !== null ? viewer.preview : status.refresh;
    const fraction = status.total > 0 ? Math.min(1, shown / status.total) : 0;
    // A tenth of a per cent is under a dot of any timeline on a screen.
    const position = (Math.round(1000 * fraction) / 10) + '%';
    show_in(timeline_played.style, 'width', position);
    show_in(timeline_knob.style, 'left', position);
    set_attribute(timeline, 'aria-valuemax', String(status.total));
    // The refresh of the whole second shown: the refresh itself would be news for the page's
    // accessibility tree at every poll.
    const second_shown = Math.round(Math.floor(shown / refresh_hz) * refresh_hz);
    set_attribute(timeline, 'aria-valuenow', String(second_shown));
    set_attribute(timeline, 'aria-valuetext', status.line);
    show_in(where_line, 'textContent', viewer.preview !== null
      ? 'To ' + time_text(viewer.preview) + ' / ' + time_text(status.total)
      : status.line);
    show_in(pause_button, 'textContent', status.paused ? 'Resume' : 'Pause');
    set_attribute(pause_button, 'aria-pressed', status.paused ? 'true' : 'false');
    if (viewer_panel.classList.contains('paused') !== status.paused) {
      viewer_panel.classList.toggle('paused', status.paused);
    }
  }

  // The viewer's DOM is written only where its text changes: a write, even of the same text, has
  // the browser work out the page's style and layout again and draw the panel anew, which a still
  // picture would pay for at every poll.
  function show_in(target, name, value) {
    if (target[name] !== value) {
      target[name] = value;
    }
  }

  function set_attribute(target, name, value) {
    if (target.getAttribute(name) !== value) {
      target.setAttribute(name, value);
    }
  }

  function viewer_request(action) {
    if (machine) {
      machine.module._web_viewer_request(action);
      update_viewer();
    }
  }

  function viewer_seek(refresh) {
    if (machine) {
      viewer.last_seek = refresh;
      machine.module._web_viewer_request_seek(refresh);
      update_viewer();
    }
  }

  // A key the viewer took (web_viewer_key asked for its action already).
  function viewer_took(action, repeat) {
    if (action === viewer_actions.screenshot) {
      if (!repeat) {
        take_screenshot();
      }
    } else {
      update_viewer();
    }
  }

  // Click or drag: the knob follows the pointer, and the run goes there when it lets go (a seek
  // back replays the run, so one at the end of a drag, not one for every move).
  timeline.addEventListener('pointerdown', (event) => {
    if (!machine || event.button > 0) {
      return;
    }
    event.preventDefault();
    try {
      timeline.setPointerCapture(event.pointerId);
    } catch (error) {
      // a pointer the browser no longer tracks: the timeline still takes its moves over it
    }
    viewer.preview = timeline_refresh_at(event.clientX);
    update_viewer();
  });
  timeline.addEventListener('pointermove', (event) => {
    if (viewer.preview !== null) {
      viewer.preview = timeline_refresh_at(event.clientX);
      update_viewer();
    }
  });
  timeline.addEventListener('pointerup', (event) => {
    if (viewer.preview !== null) {
      viewer.preview = null;
      viewer_seek(timeline_refresh_at(event.clientX));
    }
  });
  timeline.addEventListener('pointercancel', () => {
    viewer.preview = null;
    update_viewer();
  });
  pause_button.addEventListener('click', () => viewer_request(viewer_actions.toggle_pause));

  function two_digits(number) {
    return String(number).padStart(2, '0');
  }

  // The sharp picture as the canvas shows it (the CRT look is the browser's drawing of it),
  // downloaded as textdemo-YYYYMMDD-HHMMSS-r<refresh>.png.
  function take_screenshot() {
    if (!machine || !canvas.width) {
      return;
    }
    const now = new Date();
    const name = 'textdemo-' + now.getFullYear() + two_digits(now.getMonth() + 1) +
                 two_digits(now.getDate()) + '-' + two_digits(now.getHours()) +
                 two_digits(now.getMinutes()) + two_digits(now.getSeconds()) + '-r' +
                 machine.module._web_shown_refresh() + '.png';
    canvas.toBlob((blob) => {
      if (!blob) {
        return;
      }
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      console.info('textdemo: screenshot ' + name);
    }, 'image/png');
  }
  element('screenshot').addEventListener('click', take_screenshot);

  // This page's address opening the part shown (or the moment, before the first part).
  function part_link() {
    const status = viewer.status;
    const chapter = status && status.chapter >= 0 ? viewer.chapters[status.chapter] : null;
    const url = new URL(location.href);
    url.searchParams.set('start-at', chapter ? chapter.name : status ? status.time : '0:00');
    return url.href;
  }
  // The link goes to the clipboard where the browser allows it; it is also shown, selected, for
  // copying by hand where it does not.
  element('copy-link').addEventListener('click', () => {
    const link = part_link();
    link_field.value = link;
    link_field.hidden = false;
    link_field.focus();
    link_field.select();
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(link).catch(() => {});
    }
  });

  // The demo's own keys for a touch screen: held while the finger stays on the button.
  function touch_key(button, pressed) {
    if (!machine) {
      return;
    }
    const code = button.dataset.code;
    if (machine.module._web_key(key_code_text(code), pressed ? 1 : 0, 0)) {
      measures.keys_to_demo += 1;
      if (pressed) {
        held_codes.add(code);
      } else {
        held_codes.delete(code);
      }
    }
  }
  for (const button of touch_keys.querySelectorAll('button')) {
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      try {
        button.setPointerCapture(event.pointerId);
      } catch (error) {
        // a pointer the browser no longer tracks: the release still comes to the button
      }
      touch_key(button, true);
    });
    for (const type of ['pointerup', 'pointercancel']) {
      button.addEventListener(type, () => {
        if (held_codes.has(button.dataset.code)) {
          touch_key(button, false);
        }
      });
    }
  }
  // Shown on a touch screen, and from the first touch on a screen that has a mouse as well.
  const coarse_pointer = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;
  touch_keys.hidden = !coarse_pointer;
  document.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch') {
      touch_keys.hidden = false;
    }
  }, true);

  function viewer_start() {
    viewer.status = null;
    viewer.chapters = [];
    viewer.chapters_text = '';
    viewer.preview = null;
    viewer.last_seek = null;
    link_field.hidden = true;
    timeline_marks.textContent = '';
    viewer_panel.hidden = virtual_clock;
    clearInterval(viewer.timer);
    viewer.timer = virtual_clock ? 0 : setInterval(update_viewer, 250);
  }

  function viewer_end() {
    clearInterval(viewer.timer);
    viewer.timer = 0;
    viewer_panel.hidden = true;
  }

  // ---- full screen ----

  const keyboard_lock = navigator.keyboard && navigator.keyboard.lock;
  element('escape-note').textContent = keyboard_lock
    ? 'Esc stays the demo\'s key (hold it to leave full screen)'
    : 'this browser keeps Esc to leave full screen; press it again for the demo';
  element('fullscreen').addEventListener('click', async () => {
    const screen = element('screen');
    if (document.fullscreenElement) {
      await document.exitFullscreen();
      return;
    }
    await screen.requestFullscreen();
    if (keyboard_lock) {
      navigator.keyboard.lock(['Escape']).catch(() => {});
    }
  });
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement && keyboard_lock) {
      navigator.keyboard.unlock();
    }
  });

  // ---- your own data files ----

  async function take_files(files) {
    const refused = [];
    for (const file of files) {
      const name = file.name.toLowerCase();
      if (data_file_names.includes(name)) {
        own_files[name] = new Uint8Array(await file.arrayBuffer());
      } else {
        refused.push(file.name);
      }
    }
    show_files(refused);
  }

  function show_files(refused = []) {
    const names = Object.keys(own_files);
    let text = names.length ? 'Your files: ' + names.join(', ') +
                              (machine ? ' (they play from the next start)' : '') : '';
    if (refused.length) {
      text += (text ? '. ' : '') + 'Not a data file of textdemo: ' + refused.join(', ');
    }
    files_line.textContent = text;
    forget_button.hidden = names.length === 0;
  }
  forget_button.addEventListener('click', () => {
    for (const name of Object.keys(own_files)) {
      delete own_files[name];
    }
    show_files();
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    take_files(Array.from(event.dataTransfer.files));
  });

  // ---- the setup choices, kept in the browser ----

  function save_setup(module) {
    try {
      const text = module.FS.readFile(setup_path, { encoding: 'utf8' });
      if (localStorage.getItem(setup_storage_key) !== text) {
        localStorage.setItem(setup_storage_key, text);
      }
    } catch (error) {
      // nothing saved yet
    }
  }

  // ---- a play ----

  async function start() {
    if (machine) {
      return;
    }
    start_button.disabled = true;
    overlay.hidden = true;
    // Made inside the click, which is what lets a browser start it; the setup's rate may replace it.
    if (!virtual_clock && !audio.context && window.AudioContext) {
      try {
        audio.context = new_audio_context(44100);
      } catch (error) {
        audio.context = null;
      }
    }
    if (audio.context) {
      audio.context.resume().catch(() => {});
    }
    again_button.hidden = true;
    output.textContent = '';
    pending_text = '';
    status_line.textContent = virtual_clock ? 'Running on the virtual clock…' : '';
    result = null;
    Object.assign(measures, {
      refreshes: 0, audio_peak: 0, audio_callbacks: 0, frames_rendered: 0, first_picture_ms: null,
      start_ms: performance.now(), drift_min: Infinity, drift_max: -Infinity, samples: 0,
      pictures_drawn: 0, lines_drawn: 0, underruns: 0, underrun_frames: 0, keys_to_demo: 0,
    });
    clock.start_ms = performance.now();
    clock.last = 0;
    clock.paused_at = null;
    Object.assign(audio, { held: false, dropping: false, offset_seconds: 0, offset_ms: null,
                           queue_frames: audio_queue_frames });
    delete element('screen').dataset.avOffsetMs;
    // The audio buffer lived in the last instance's memory.
    audio.buffer = 0;
    audio.buffer_frames = 0;
    const instance = { module: null, stop_timers: () => {} };
    instance.shown_record = () => {
      const module = instance.module;
      const record = module._web_shown_record();
      return record ? Array.from(module.HEAPU8.subarray(record, record + 8776)) : null;
    };
    await createTextdemo({
      arguments: command_line(),
      wasmBinary: wasm_binary,
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
      preRun: [(module) => {
        instance.module = module;
        machine = instance;
        viewer_start();
        setTimeout(pump, 0); // the clock's first tick; each one arranges the next
        const setup_timer = setInterval(() => save_setup(module), 1000);
        instance.stop_timers = () => clearInterval(setup_timer);
        module.FS.init(null, print_byte, print_byte);
        module.FS.mkdir('/data');
        module.FS.mkdir('/out');
        for (const name of data_file_names) {
          module.FS.writeFile('/data/' + name, own_files[name] || built_in_files[name]);
        }
        if (parameters.has('keys')) {
          module.FS.writeFile('/out/keys.txt', parameters.get('keys'));
        }
        const saved = localStorage.getItem(setup_storage_key);
        if (saved !== null) {
          module.FS.mkdirTree('/home/web_user/.config/textdemo');
          module.FS.writeFile(setup_path, saved);
        }
      }],
      web_audio_start: audio_start,
      web_audio_stop: audio_stop,
      web_audio_drop: audio_drop,
      onExit: (status) => finish(instance.module, status, null),
      onAbort: (reason) => finish(instance.module, null, String(reason)),
    });
  }

  function finish(module, status, failure) {
    if (result) {
      return;
    }
    audio_stop();
    if (audio.context) {
      audio.context.suspend();
    }
    if (machine) {
      machine.stop_timers();
    }
    viewer_end();
    draw();
    flush_output();
    if (module) {
      save_setup(module);
    }
    result = { status, failure, output: output.textContent, trace: null, downloads: [] };
    if (virtual_clock && module) {
      offer_download(module, '/out/trace.txt', 'trace.txt');
      offer_download(module, '/out/pages.dump', 'pages.dump');
    }
    if ((virtual_clock || draw_times) && module) {
      try {
        result.trace = module.FS.readFile('/out/trace.txt', { encoding: 'utf8' });
      } catch (error) {
        // no trace written: the run ended before the machine started
      }
    }
    machine = null;
    status_line.textContent = failure !== null
      ? 'textdemo stopped: ' + failure
      : 'The demo ended' + (status ? ' (exit status ' + status + ')' : '') + '.';
    again_button.hidden = false;
    show_files();
  }

  function offer_download(module, path, name) {
    let bytes;
    try {
      bytes = module.FS.readFile(path);
    } catch (error) {
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes]));
    link.download = name;
    link.textContent = 'Download ' + name + ' (' + bytes.length + ' bytes)';
    link.id = 'download-' + name.replace('.', '-');
    status_line.after(link);
    result.downloads.push(name);
    link.insertAdjacentText('afterend', ' ');
  }

  // Exit and abort end the program by throwing through its stack; the page has seen the end already.
  window.addEventListener('unhandledrejection', (event) => {
    if (event.reason && event.reason.name === 'ExitStatus') {
      event.preventDefault();
    }
  });
  window.addEventListener('error', (event) => {
    if (event.error && event.error.name === 'ExitStatus') {
      event.preventDefault();
    }
  });

  start_button.addEventListener('click', start);
  again_button.addEventListener('click', () => {
    for (const link of document.querySelectorAll('a[download]')) {
      URL.revokeObjectURL(link.href);
      link.remove();
    }
    start();
  });

  // Kept for playing offline (and installing as an app) where a browser allows a service worker:
  // over HTTPS or from this machine. Elsewhere the page plays as it is, from the network.
  if (navigator.serviceWorker && window.isSecureContext) {
    navigator.serviceWorker.register('service_worker.js').catch((error) => {
      console.info('textdemo: the page will not play offline', error);
    });
  }

  async function load() {
    const wasm = fetch('textdemo.wasm').then((response) => {
      if (!response.ok) {
        throw new Error('textdemo.wasm: ' + response.status + ' ' + response.statusText);
      }
      return response.arrayBuffer();
    });
    const files = data_file_names.map(async (name) => {
      const response = await fetch('data/' + name);
      if (!response.ok) {
        throw new Error('data/' + name + ': ' + response.status + ' ' + response.statusText);
      }
      built_in_files[name] = new Uint8Array(await response.arrayBuffer());
    });
    try {
      wasm_binary = await wasm;
      await Promise.all(files);
    } catch (error) {
      status_line.textContent = 'textdemo cannot load: ' + error.message;
      start_button.textContent = 'Cannot start';
      return;
    }
    start_button.textContent = 'Start';
    start_button.disabled = false;
    if (virtual_clock) {
      start(); // nothing to hear, so no gesture to wait for
    }
  }
  load();
})();

// frontends/web/page/crt.js: the page's CRT look, a WebGL canvas over the sharp one that draws the
// same look as machine/crt.cpp (the gaps between the 400 lines, the grille, the glow, the
// whole-number scale) from the sharp canvas as a texture. Where the browser has no WebGL the sharp
// picture stays.
'use strict';

window.textdemo_crt = (() => {
  // The look's figures, as machine/crt.h gives them.
  const mask_other = 200 / 256;
  const gap_weight = 128 / 256;
  const glow_threshold = 128 / 255;
  const glow_strength = 128 / 256;
  const glow_block_lines = 4;

  const vertex_source = `
    attribute vec2 corner;
    void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;
  // The glow's blocks, 80 by 100, each a cell wide (9 or 8 dots) by 4 lines: the mean of what
  // their dots have above the threshold, twice over to use the texture's levels. Block row b is
  // the texture's row b, as the picture's line 0 is its row 0.
  const block_source = `
    precision highp float;
    uniform sampler2D picture;
    uniform vec2 source_size;
    void main() {
      float cell_dots = source_size.x / 80.0;
      vec2 first = floor(gl_FragCoord.xy) * vec2(cell_dots, ${glow_block_lines.toFixed(1)});
      vec3 sum = vec3(0.0);
      for (int line = 0; line < ${glow_block_lines}; ++line) {
        for (int dot = 0; dot < 9; ++dot) {
          if (float(dot) < cell_dots) {
            vec2 at = (first + vec2(float(dot), float(line)) + 0.5) / source_size;
            sum += max(texture2D(picture, at).rgb - ${glow_threshold.toFixed(6)}, 0.0);
          }
        }
      }
      gl_FragColor = vec4(2.0 * sum / (cell_dots * ${glow_block_lines.toFixed(1)}), 1.0);
    }`;
  // Output dot (x, y) from the top left: its picture line (y / k, or the nearest line when k is
  // 0), the dot under its centre with its glow added, then the grille's stripe (x mod 3) and the
  // gap line (the last of each k). The glow's field is the blocks' texture read with linear
  // filtering: bilinear between the blocks' centres, the edge blocks' own beyond them.
  const fragment_source = `
    precision highp float;
    uniform sampler2D picture;
    uniform sampler2D blocks;
    uniform vec2 source_size;  // 720 or 640 by 400
    uniform vec4 area;         // x, y, width, height in output dots, from the top left
    uniform float line_scale;  // k, 0: not a whole number
    uniform float output_height;
    void main() {
      vec2 at = vec2(floor(gl_FragCoord.x), output_height - 1.0 - floor(gl_FragCoord.y)) - area.xy;
      if (at.x < 0.0 || at.y < 0.0 || at.x >= area.z || at.y >= area.w) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
      }
      float line;
      bool gap = false;
      if (line_scale > 0.0) {
        line = floor(at.y / line_scale);
        gap = line_scale >= 2.0 && at.y - line * line_scale == line_scale - 1.0;
      } else {
        line = floor((at.y + 0.5) * source_size.y / area.w);
      }
      float centre = min(floor((at.x + 0.5) * source_size.x / area.z), source_size.x - 1.0);
      vec2 dot_centre = (vec2(centre, line) + 0.5) / source_size;
      vec3 colour = texture2D(picture, dot_centre).rgb;
      // A pair of dots on a pair of lines takes the field at its middle, as machine/crt.cpp does.
      vec2 pair_middle = (floor(vec2(centre, line) / 2.0) * 2.0 + 1.0) / source_size;
      vec3 field = texture2D(blocks, pair_middle).rgb / 2.0;
      // Light spreads from brighter dots to darker ones: what the field has above the dot's own.
      vec3 own = max(colour - ${glow_threshold.toFixed(6)}, 0.0);
      colour = min(colour + max(field - own, 0.0) * ${glow_strength.toFixed(6)}, 1.0);
      float phase = mod(floor(gl_FragCoord.x), 3.0);
      vec3 mask = vec3(phase == 0.0 ? 1.0 : ${mask_other.toFixed(6)},
                       phase == 1.0 ? 1.0 : ${mask_other.toFixed(6)},
                       phase == 2.0 ? 1.0 : ${mask_other.toFixed(6)});
      gl_FragColor = vec4(colour * mask * (gap ? ${gap_weight.toFixed(6)} : 1.0), 1.0);
    }`;

  let canvas = null;
  let gl = null;
  let program = null;
  let block_program = null;
  let texture = null;
  let block_texture = null;
  let block_frame = null;
  let failed = false;
  let showing = false;
  let frames = 0;
  let area = { x: 0, y: 0, width: 0, height: 0 };
  let line_scale = 0;

  // The rule of crt_area: the largest k with 400k lines and 4:3 of that inside; else the 4:3
  // letterbox.
  function place(width, height) {
    let scale = Math.floor(height / 400);
    while (scale > 0 && Math.floor((1600 * scale + 1) / 3) > width) {
      scale -= 1;
    }
    line_scale = scale;
    if (scale > 0) {
      const picture_width = Math.floor((1600 * scale + 1) / 3);
      area = { x: Math.floor((width - picture_width) / 2), y: Math.floor((height - 400 * scale) / 2),
               width: picture_width, height: 400 * scale };
      return;
    }
    if (width * 3 > height * 4) {
      const picture_width = Math.floor((height * 4 + 1) / 3);
      area = { x: Math.floor((width - picture_width) / 2), y: 0, width: picture_width, height };
    } else {
      const picture_height = Math.floor((width * 3 + 2) / 4);
      area = { x: 0, y: Math.floor((height - picture_height) / 2), width, height: picture_height };
    }
  }

  function set_up(sharp) {
    canvas = document.createElement('canvas');
    canvas.id = 'crt-picture';
    canvas.style.cssText = 'position: absolute; inset: 0; width: 100%; height: 100%; display: none;';
    sharp.after(canvas);
    gl = canvas.getContext('webgl', { preserveDrawingBuffer: true, antialias: false });
    if (!gl) {
      return false;
    }
    const shader = (type, source) => {
      const made = gl.createShader(type);
      gl.shaderSource(made, source);
      gl.compileShader(made);
      if (!gl.getShaderParameter(made, gl.COMPILE_STATUS)) {
        console.warn('crt.js: ' + gl.getShaderInfoLog(made));
        return null;
      }
      return made;
    };
    const link = (fragment_text) => {
      const vertex = shader(gl.VERTEX_SHADER, vertex_source);
      const fragment = shader(gl.FRAGMENT_SHADER, fragment_text);
      if (!vertex || !fragment) {
        return null;
      }
      const linked = gl.createProgram();
      gl.attachShader(linked, vertex);
      gl.attachShader(linked, fragment);
      gl.linkProgram(linked);
      return gl.getProgramParameter(linked, gl.LINK_STATUS) ? linked : null;
    };
    program = link(fragment_source);
    block_program = link(block_source);
    if (!program || !block_program) {
      return false;
    }
    const corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    for (const linked of [program, block_program]) {
      const corner = gl.getAttribLocation(linked, 'corner');
      gl.enableVertexAttribArray(corner);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    }
    const make_texture = (filter) => {
      const made = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, made);
      for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, filter],
                                   [gl.TEXTURE_MAG_FILTER, filter],
                                   [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE],
                                   [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) {
        gl.texParameteri(gl.TEXTURE_2D, name, value);
      }
      return made;
    };
    texture = make_texture(gl.NEAREST);
    // The blocks are read with linear filtering: the field between their centres.
    block_texture = make_texture(gl.LINEAR);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 80, 400 / glow_block_lines, 0, gl.RGBA,
                  gl.UNSIGNED_BYTE, null);
    block_frame = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, block_frame);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, block_texture, 0);
    const complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.useProgram(block_program);
    gl.uniform1i(gl.getUniformLocation(block_program, 'picture'), 0);
    gl.useProgram(program);
    gl.uniform1i(gl.getUniformLocation(program, 'picture'), 0);
    gl.uniform1i(gl.getUniformLocation(program, 'blocks'), 1);
    return complete;
  }

  // Each animation frame: `sharp` is the sharp canvas, `crt` the look the machine says, `fresh`
  // whether the sharp canvas got a new picture.
  function show(sharp, crt, fresh) {
    if (!crt || failed) {
      if (showing) {
        canvas.style.display = 'none';
        showing = false;
      }
      return;
    }
    if (!canvas && !set_up(sharp)) {
      failed = true;
      return;
    }
    // Shown before it is measured: a canvas not displayed yet has no size, and its first picture
    // would be drawn one dot big and stay so until the next.
    canvas.style.display = 'block';
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    const resized = canvas.width !== width || canvas.height !== height;
    if (!showing || resized || fresh) {
      if (resized || !showing) {
        canvas.width = width;
        canvas.height = height;
      }
      canvas.style.display = 'block';
      showing = true;
      place(width, height);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, gl.RGB, gl.UNSIGNED_BYTE, sharp);
      // The glow's blocks first, into their texture, then the look from both.
      gl.bindFramebuffer(gl.FRAMEBUFFER, block_frame);
      gl.viewport(0, 0, 80, 400 / glow_block_lines);
      gl.useProgram(block_program);
      gl.uniform2f(gl.getUniformLocation(block_program, 'source_size'), sharp.width, sharp.height);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, width, height);
      gl.useProgram(program);
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, block_texture);
      gl.activeTexture(gl.TEXTURE0);
      gl.uniform2f(gl.getUniformLocation(program, 'source_size'), sharp.width, sharp.height);
      gl.uniform4f(gl.getUniformLocation(program, 'area'), area.x, area.y, area.width, area.height);
      gl.uniform1f(gl.getUniformLocation(program, 'line_scale'), line_scale);
      gl.uniform1f(gl.getUniformLocation(program, 'output_height'), height);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      frames += 1;
    }
  }

  // For the tests: what shows, and the drawn dots (RGBA, from the top line down).
  function state() {
    return { showing: showing ? 'crt' : 'sharp', webgl: Boolean(gl) && !failed, frames, area, line_scale,
             width: canvas ? canvas.width : 0, height: canvas ? canvas.height : 0 };
  }
  function read_line(y) {
    if (!showing) {
      return null;
    }
    const dots = new Uint8Array(canvas.width * 4);
    gl.readPixels(0, canvas.height - 1 - y, canvas.width, 1, gl.RGBA, gl.UNSIGNED_BYTE, dots);
    return Array.from(dots);
  }

  return { show, state, read_line };
})();
